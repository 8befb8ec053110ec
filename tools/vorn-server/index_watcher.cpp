// The watcher thread that keeps the file list current: inotify, rescans and
// the compressed forms of new files.
#include "vorn-server/index_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "vorn-server/log_text.h"

namespace vorn::server {
namespace {

using Clock = std::chrono::steady_clock;
// Wait for this much quiet after a change before rescanning, so that a copy
// in progress is scanned once at its end, but never longer than kMaxDelay.
constexpr auto kQuiet = std::chrono::milliseconds(300);
constexpr auto kMaxDelay = std::chrono::seconds(3);
// Delay before the follow-up scan when rescan() returns true.
constexpr auto kSettleRetry = std::chrono::milliseconds(2500);

// inotify does not look into subfolders, so each folder gets a watch with this mask. The last two
// flags make adding one fail for anything but a real folder, symbolic links included.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_DONT_FOLLOW;

}  // namespace

IndexWatcher::IndexWatcher(FileIndex& index, CompressedCache& cache, int rescanSeconds, Log log,
                           Reload reload)
    : index_(index),
      cache_(cache),
      rescanSeconds_(rescanSeconds),
      log_(std::move(log)),
      reload_(std::move(reload)) {}

// The thread polls both descriptors, so it must be joined before they are closed.
IndexWatcher::~IndexWatcher() {
  stop();
  if (inotify_ >= 0) close(inotify_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void IndexWatcher::start() {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ < 0)
    log_("watch: inotify unavailable (" + errnoText(errno) + "); relying on periodic scans");
  // Runs before the thread exists, so watches_ needs no lock even though the loop uses it later.
  syncWatches();
  thread_ = std::thread([this] { loop(); });
}

// Does nothing when the thread was never started or is already joined. The flag is set before the
// wake so that the woken loop sees it.
void IndexWatcher::stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  wake();
  thread_.join();
}

void IndexWatcher::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  // The result can be ignored: a full counter refuses the write, but then the descriptor is
  // already readable and the loop wakes anyway.
  ssize_t r = write(wakeFd_, &one, sizeof one);
  (void)r;
}

// pendingFull_ is set first and the loop also takes it first. A request landing between its two
// exchanges costs at most one extra scan and is not lost.
void IndexWatcher::requestRescan(bool full) {
  if (full) pendingFull_ = true;
  pending_ = true;
  wake();
}

void IndexWatcher::syncWatches() {
  if (inotify_ < 0) return;
  // After a release switch the same names lie in another folder: the
  // watches on the old one go.
  std::string root = index_.realRoot();
  if (root != watchedRoot_) {
    for (auto& [f, wd] : watches_) inotify_rm_watch(inotify_, wd);
    watches_.clear();
    watchedRoot_ = root;
  }
  std::set<std::string> want;
  for (const std::string& f : index_.folders()) want.insert(f);
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (!want.count(it->first)) {
      inotify_rm_watch(inotify_, it->second);  // fails harmlessly for removed folders
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& f : want) {
    if (watches_.count(f)) continue;
    // The root itself is listed as the empty name; "data" becomes root + "/data".
    std::string abs = f.empty() ? root : root + "/" + f;
    int wd = inotify_add_watch(inotify_, abs.c_str(), kMask);
    if (wd >= 0) {
      watches_[f] = wd;
    } else if (errno == ENOSPC) {
      log_(
          "watch: out of inotify watches; raise fs.inotify.max_user_watches (periodic scans still "
          "run)");
      // Further adds would fail the same way. Folders left out here, or skipped for another error,
      // are tried again at the next sync.
      break;
    }
  }
}

// What the events say is not used, only that there were some. Both descriptors are non-blocking,
// which ends the loops; one read resets the eventfd however many wakes it counted, and a wake
// alone does not set dirty_.
void IndexWatcher::drainEvents() {
  alignas(struct inotify_event) char buf[16384];
  while (inotify_ >= 0) {
    ssize_t n = read(inotify_, buf, sizeof buf);
    if (n <= 0) break;
    dirty_ = true;
  }
  uint64_t v;
  while (wakeFd_ >= 0 && read(wakeFd_, &v, sizeof v) > 0) {
  }
}

bool IndexWatcher::interrupted() {
  if (stop_ || pending_) return true;
  if (inotify_ < 0) return false;
  struct pollfd p {
    inotify_, POLLIN, 0
  };
  // Only looks, without reading, so the events stay queued for drainEvents().
  return poll(&p, 1, 0) > 0;
}

bool IndexWatcher::rescan(bool full) {
  if (full && reload_) reload_();
  auto before = Clock::now();
  auto r = index_.scan(full);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
  if (!r) {
    log_("scan failed: " + r.error().text());
    // A failed scan is retried after kSettleRetry.
    return true;
  }
  auto list = index_.current();
  if (r->hashed > 0 || full)
    log_("scan: " + std::to_string(r->files) + " files in " + std::to_string(list->groups) +
         " groups, " + std::to_string(r->hashed) + " hashed, " + std::to_string(r->reused) +
         " unchanged, " + std::to_string(r->unmatched) + " matched no rule (" + std::to_string(ms) +
         " ms)");
  syncWatches();
  return r->unsettled || r->retryNeeded;
}

void IndexWatcher::precompute() {
  auto list = index_.current();
  if (!list) return;
  std::vector<ZipItem> listed;
  listed.reserve(list->files.size());
  for (const IndexedFile& f : list->files) {
    listed.push_back(f.item);
    if (!f.item.deflate || cache_.find(f.item)) continue;
    // Leaves before retain(), which must see the complete list; with a partial one it would miss
    // the files not reached yet.
    if (interrupted()) return;
    auto r = cache_.obtain(list->root, f.item, [this] { return interrupted(); });
    if (!r && !r.error().is(ErrorKind::canceled))
      log_("cache: " + logQuoted(f.item.name) + ": " + logQuoted(r.error().text(), 400));
  }
  cache_.retain(listed);
}

void IndexWatcher::loop() {
  auto lastScan = Clock::now();
  Clock::time_point firstDirty{}, lastEvent{}, settleAt = Clock::time_point::max();
  bool precomputed = false;
  while (!stop_) {
    int timeout = 1000;
    if (!precomputed) timeout = 0;
    // Overrides the zero timeout above, so the loop does not spin while it waits for the quiet
    // period to pass.
    if (dirty_) timeout = 100;
    struct pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    int r = poll(fds, inotify_ >= 0 ? 2 : 1, timeout);
    if (stop_) break;
    auto now = Clock::now();
    if (r > 0) {
      bool wasDirty = dirty_;
      drainEvents();
      if (dirty_) {
        if (!wasDirty) firstDirty = now;
        lastEvent = now;
      }
    }
    bool full = pendingFull_.exchange(false);
    bool asked = pending_.exchange(false) || full;
    // With an event every 200 ms the quiet test never passes, and the scan starts about 3 s after
    // the first event.
    bool due = dirty_ && (now - lastEvent >= kQuiet || now - firstDirty >= kMaxDelay);
    bool periodic = rescanSeconds_ > 0 && now - lastScan >= std::chrono::seconds(rescanSeconds_);
    bool settle = now >= settleAt;
    if (asked || due || periodic || settle) {
      // Cleared before the scan: changes made while it runs queue up in inotify and set the flag
      // again on a later pass.
      dirty_ = false;
      settleAt = Clock::time_point::max();
      bool again = rescan(full);
      lastScan = Clock::now();
      precomputed = false;
      // Recently changed files get hashed again once they have settled.
      if (again) settleAt = lastScan + kSettleRetry;
      continue;
    }
    if (!precomputed && !dirty_) {
      precompute();
      // If a change or request cut the work short this stays false, and precompute() runs again
      // once that has been dealt with.
      precomputed = !interrupted() || stop_;
    }
  }
}

}  // namespace vorn::server
