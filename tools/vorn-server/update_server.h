// The HTTP side of vorn-server: routes, package streaming and shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "vorn-server/file_index.h"
#include "vorn-server/index_watcher.h"
#include "vorn-server/info_file.h"
#include "vorn-server/server_options.h"
#include "vorn-server/zip_stream.h"

namespace httplib {
class Server;
}

namespace vorn::server {

// Largest "/zip" request body accepted.
constexpr size_t kMaxRequestBody = 16u << 20;

class UpdateServer {
 public:
  using Log = std::function<void(const std::string&)>;
  UpdateServer(ServerOptions options, Log log);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Reads the groups file, scans the root and binds the listening socket.
  Error init();
  int port() const { return port_; }
  std::string baseURL() const;
  // Serves until stop(); starts the change watcher.
  void run();
  // Stops accepting; downloads in progress get `grace` to finish.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // SIGHUP: re-read the groups file and re-hash everything.
  void reload();

  FileIndex& index() { return *index_; }
  DeflateSizeCache& cache() { return cache_; }
  bool forceZip64 = false;  // tests: zip64 records everywhere

 private:
  void routes();

  ServerOptions opt_;
  Log log_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<FileIndex> index_;
  std::unique_ptr<IndexWatcher> watcher_;
  std::unique_ptr<InfoFile> info_;
  DeflateSizeCache cache_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> abortAt_{0};  // steady-clock ns after which streams give up
};

// "2026-01-02T03:04:05Z vorn-server: text" on standard error.
void logLine(const std::string& text);

}  // namespace vorn::server
