#include "core/change_detection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/crc32.h"
#include "core/os.h"
#include "core/safe_join.h"

namespace vorn {

namespace {

constexpr size_t kReadBuffer = 1 << 20;
constexpr auto kStatusEvery = std::chrono::milliseconds(100);

bool isYes(const std::string& s) {
  return s.size() == 3 && (s[0] | 0x20) == 'y' && (s[1] | 0x20) == 'e' && (s[2] | 0x20) == 's';
}

std::string counter(size_t done, size_t total) {
  return std::to_string(done) + " / " + std::to_string(total) + " ไฟล์";
}

struct Verdict {
  bool need = false;
  Error err;
};

// Hands the positions 0, 1, ... N-1 out one at a time, each at the moment a
// worker asks for its next one, so nothing waits in a queue; once stopped
// (the context was cancelled) no further position goes out. The hand-out runs
// on the asking worker's thread, which spares a thread wake-up per file.
class Handout {
 public:
  explicit Handout(size_t total) : total_(total) {}
  // The next position, or nothing when all are out or the hand-out stopped.
  std::optional<size_t> take() {
    std::lock_guard lk(m_);
    if (stopped_ || next_ >= total_) return std::nullopt;
    return next_++;
  }
  void stop() {
    std::lock_guard lk(m_);
    stopped_ = true;
  }

 private:
  std::mutex m_;
  const size_t total_;
  size_t next_ = 0;
  bool stopped_ = false;
};

Verdict examine(const std::string& gameDir, const FileMetadata& entry,
                std::vector<unsigned char>& buffer) {
  auto path = safeJoin(gameDir, entry.Name);
  if (!path) return {false, path.error()};
  FileStatus st;
  if (statPath(*path, st) != 0) {
    int err = errno;
    if (err == ENOENT) return {true, {}};
    return {false, pathError("stat", *path, err)};
  }
  if (st.isDir) return {false, Error(entry.Name + " is a folder")};
  if (!isYes(entry.Repeat)) return {false, {}};
  // A file that cannot be read (locked, access refused) is simply fetched again.
  auto crc = fileCRC32(*path, buffer);
  return {!crc || *crc != entry.Hash, {}};
}

}  // namespace

unsigned changeDetectionWorkers() {
  return std::clamp(availableProcessors(), 1u, 8u);
}

Result<uint32_t> fileCRC32(const std::string& path, std::vector<unsigned char>& buffer) {
  if (buffer.empty()) buffer.resize(kReadBuffer);
  int fd = openFile(path, O_RDONLY);
  if (fd < 0) return pathError("open", path, errno);
  uint32_t crc = 0;
  for (;;) {
    auto n = readFd(fd, buffer.data(), buffer.size());
    if (n > 0) {
      crc = crc32Update(crc, buffer.data(), static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    closeFd(fd);
    return pathError("read", path, err);
  }
  closeFd(fd);
  return crc;
}

Result<std::vector<FileMetadata>> findChangedFiles(const ContextPtr& ctx,
                                                   const std::string& gameDir,
                                                   const FileGroup& group, const std::string& label,
                                                   const EmitFunc& emit) {
  const size_t total = group.size();
  const std::string message = "ตรวจสอบไฟล์เกม " + label;
  std::vector<Verdict> verdicts(total);

  // Progress shared by the workers: the count done and when the last status
  // went out (none yet, so the first entry done always reports).
  std::mutex progressMu;
  size_t done = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSent;
  auto progress = [&] {
    size_t count;
    bool due;
    {
      std::lock_guard lk(progressMu);
      count = ++done;
      auto now = std::chrono::steady_clock::now();
      due = !lastSent || now - *lastSent > kStatusEvery || count == total;
      if (due) lastSent = now;
    }
    if (due && emit) {
      emit(Status{stage::checking, message, static_cast<double>(count) * 100 / total,
                  counter(count, total), ""});
    }
  };

  // Shared with the cancel callback, which may still be running on the
  // cancelling thread after this call has returned.
  auto handout = std::make_shared<Handout>(total);

  if (emit) emit(Status{stage::checking, message, 0, counter(0, total), ""});

  int callback = ctx ? ctx->onCancel([handout] { handout->stop(); }) : 0;
  std::vector<std::thread> workers;
  const unsigned w = changeDetectionWorkers();
  workers.reserve(w);
  for (unsigned k = 0; k < w; k++) {
    try {
      workers.emplace_back([&] {
        std::vector<unsigned char> buffer(kReadBuffer);
        while (auto i = handout->take()) {
          verdicts[*i] = examine(gameDir, group[*i], buffer);
          progress();
        }
      });
    } catch (const std::system_error&) {
      break;  // go on with the workers that did start
    }
  }
  for (auto& t : workers) t.join();
  if (ctx) ctx->removeCallback(callback);
  if (workers.empty()) return Error("check files: cannot start a worker thread");

  if (ctx && ctx->cancelled()) return ctx->err();

  std::vector<FileMetadata> changed;
  for (size_t i = 0; i < total; i++) {
    if (verdicts[i].err) return verdicts[i].err;
    if (verdicts[i].need) changed.push_back(group[i]);
  }
  return changed;
}

}  // namespace vorn
