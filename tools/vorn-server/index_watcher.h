// Keeps the file list current: rescans after changes in the root (inotify,
// debounced), on request (SIGHUP, a stale file met while serving) and
// periodically, then makes the compressed form of new files in the background.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "vorn-server/compressed_cache.h"
#include "vorn-server/file_index.h"

namespace vorn::server {

class IndexWatcher {
 public:
  using Log = std::function<void(const std::string&)>;
  // Called before a full rescan to reload the rules (may be empty).
  using Reload = std::function<void()>;
  IndexWatcher(FileIndex& index, CompressedCache& cache, int rescanSeconds, Log log,
               Reload reload = {});
  ~IndexWatcher();
  IndexWatcher(const IndexWatcher&) = delete;
  IndexWatcher& operator=(const IndexWatcher&) = delete;

  void start();
  void stop();
  // Asks for a rescan soon; full re-reads the rules and re-hashes every file.
  void requestRescan(bool full);

 private:
  void loop();
  void syncWatches();
  void drainEvents();
  void wake();
  void precompute();
  bool interrupted();
  bool rescan(bool full);  // true: scan again soon

  FileIndex& index_;
  CompressedCache& cache_;
  int rescanSeconds_;
  Log log_;
  Reload reload_;
  int inotify_ = -1;
  int wakeFd_ = -1;
  std::map<std::string, int> watches_;  // folder -> watch descriptor (loop thread only)
  std::string watchedRoot_;             // the folder those names are under
  std::atomic<bool> stop_{false};
  std::atomic<bool> pending_{false};
  std::atomic<bool> pendingFull_{false};
  bool dirty_ = false;  // loop thread only
  std::thread thread_;
};

}  // namespace vorn::server
