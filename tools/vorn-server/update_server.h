// The HTTP side of vorn-server: an event-driven engine (libmicrohttpd with
// epoll) so that no client can hold a thread, the routes, and the packages.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "vorn-server/compressed_cache.h"
#include "vorn-server/connection_guard.h"
#include "vorn-server/file_index.h"
#include "vorn-server/index_watcher.h"
#include "vorn-server/info_file.h"
#include "vorn-server/log_text.h"
#include "vorn-server/refusal_log.h"
#include "vorn-server/server_options.h"
#include "vorn-server/zip_stream.h"

struct MHD_Daemon;
namespace vorn::server {
class ReleaseFiles;
}
struct MHD_Connection;

namespace vorn::server {

// Largest "/zip" request body accepted.
constexpr size_t kMaxRequestBody = 16u << 20;
// Request bodies held in memory at once, all connections together: one body
// of the largest size fits, even while it grows from half that size. A
// launcher's list of a few thousand files is well under 1 MiB.
constexpr size_t kBodyBudget = 24u << 20;

class UpdateServer {
 public:
  using Log = std::function<void(const std::string&)>;
  UpdateServer(ServerOptions options, Log log);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Reads the groups file, prepares the cache, binds the listening socket
  // and scans the root, reusing the index kept in the cache folder. Without
  // a kept index (first start on this folder) the scan is left to run(),
  // which answers /check with 503 meanwhile.
  Error init();
  // Called once the first file list is served (from run()'s threads).
  std::function<void()> onReady;
  int port() const { return port_; }
  std::string baseURL() const;
  // Serves until stop(); starts the change watcher.
  void run();
  // Stops accepting; downloads in progress get `grace` to finish.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // SIGHUP: re-read the groups file and re-hash everything.
  void reload();

  FileIndex& index() { return *index_; }
  CompressedCache& cache() { return *cache_; }
  ConnectionGuard& guard() { return *guard_; }
  RefusalLog& refusals() { return *refusals_; }
  bool forceZip64 = false;  // tests: zip64 records everywhere

  // Engine callbacks (public for the C trampolines only).
  struct Request;
  int onRequest(MHD_Connection* c, const char* url, const char* method, const char* version,
                const char* upload, size_t* uploadSize, void** state);
  void onCompleted(MHD_Connection* c, void** state, int how);
  void onConnection(MHD_Connection* c, void** socketState, int event);
  bool onAccept(const struct sockaddr* addr);

 private:
  struct Job {
    MHD_Connection* connection;
    Request* request;
  };
  bool firstCall(MHD_Connection* c, Request& r, std::string_view version);
  bool route(MHD_Connection* c, Request& r);
  bool isZipPath(std::string_view url) const;
  bool laterCall(MHD_Connection* c, Request& r, const char* upload, size_t* uploadSize);
  bool zipArrived(MHD_Connection* c, Request& r);
  int answerZip(MHD_Connection* c, Request& r);
  void prepareLoop();
  std::string clientName(MHD_Connection* c, const ConnectionGuard::Conn* conn) const;

  ServerOptions opt_;
  Log log_;
  MHD_Daemon* daemon_ = nullptr;
  int listenFd_ = -1;
  std::string tlsCert_, tlsKey_;
  std::string tempCache_;  // private cache folder to remove at exit
  void firstScan();
  std::unique_ptr<FileIndex> index_;
  bool firstScanPending_ = false;
  std::thread firstScan_;
  std::unique_ptr<IndexWatcher> watcher_;
  std::unique_ptr<InfoFile> info_;
  std::unique_ptr<CompressedCache> cache_;
  std::unique_ptr<ConnectionGuard> guard_;
  std::unique_ptr<RefusalLog> refusals_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> abortAt_{0};  // steady-clock ns after which work gives up
  std::atomic<uint64_t> bodyBytes_{0};
  std::atomic<uint64_t> sendBytes_{0};  // package send blocks held by the engine

  // Packages whose compressed forms must be made first are prepared here,
  // off the engine's threads, while their connection is suspended.
  std::mutex jobMu_;
  std::condition_variable jobCv_;
  std::deque<Job> jobs_;
  size_t jobsRunning_ = 0;
  bool jobsStop_ = false;  // guarded by jobMu_
  std::vector<std::thread> workers_;

  std::mutex runMu_;
  std::condition_variable runCv_;
  bool stopRequested_ = false;

  // Last, so that it goes first: it reads index_ until it goes.
  std::unique_ptr<ReleaseFiles> release_;
};

}  // namespace vorn::server
