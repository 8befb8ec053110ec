// Change detection: which entries of a group are missing or differ from the
// server's CRC-32, found by parallel workers that hash big files in pieces.
#include "core/update/change_detection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/update/crc32.h"
#include "core/base/os.h"
#include "core/update/safe_join.h"
#include "core/base/text.h"
#include "core/base/unique_fd.h"
#include "core/update/messages.h"

namespace vorn {

namespace {

constexpr size_t kReadBuffer = 1 << 20;
// Workers read in parts this large: a part read by the kernel is still in the
// core's cache when the CRC-32 goes over it.
constexpr size_t kReadChunk = 256 << 10;
// Files up to this size are read in a few parts, so the read-ahead hint would
// cost a system call for nothing.
constexpr uint64_t kHintAbove = 4 * kReadChunk;
constexpr auto kStatusEvery = std::chrono::milliseconds(100);

std::string counter(size_t done, size_t total) {
  return std::to_string(done) + " / " + std::to_string(total) + msg::kFilesUnit;
}

struct Verdict {
  bool need = false;
  Error err;
};

// A "yes" file large enough to be hashed in pieces by several workers at
// once, so that one big file does not leave the other workers idle at the
// end. Every piece has its own CRC-32; they are joined when the last is done.
struct SplitFile {
  explicit SplitFile(int descriptor) : fd(descriptor) {}
  size_t index = 0;  // entry position
  uint32_t hash = 0;
  uint64_t size = 0;  // as fstat saw it
  UniqueFd fd;        // the last piece reads on to the file's real end
  size_t pieces = 0;
  size_t nextPiece = 0;  // guarded by the hand-out's lock
  std::vector<uint32_t> crcs;
  std::vector<uint64_t> lengths;
  std::atomic<bool> failed{false};
  std::atomic<size_t> left{0};
};

constexpr uint64_t kPiece = 8 << 20;

// One piece of work: a whole entry, or one piece of a split file.
struct Job {
  std::optional<size_t> index;
  std::shared_ptr<SplitFile> split;
  size_t piece = 0;
};

// Hands the positions 0, 1, ... N-1 out one at a time, each at the moment a
// worker asks for its next one, so nothing waits in a queue; once stopped
// (the context was cancelled) no further position goes out. Pieces of a file
// that is being hashed go out first, also after a stop: a file that is being
// hashed is hashed to its end. The hand-out runs on the asking worker's
// thread, which spares a thread wake-up per file.
class Handout {
 public:
  explicit Handout(size_t total) : total_(total) {}
  // The next job, or nothing when all are done or the hand-out stopped. A
  // worker without a job waits while others still examine entries, which may
  // yet offer pieces of a large file.
  Job take() {
    std::unique_lock lk(m_);
    for (;;) {
      while (!splits_.empty()) {
        auto& f = splits_.front();
        if (f->nextPiece < f->pieces) return Job{std::nullopt, f, f->nextPiece++};
        splits_.erase(splits_.begin());
      }
      if (!stopped_ && next_ < total_) {
        examining_++;
        return Job{next_++, nullptr, 0};
      }
      if (examining_ == 0) return {};
      cv_.wait(lk);
    }
  }
  // The entry of a position job has been examined (its pieces, if any, are
  // shared by then).
  void examined() {
    std::lock_guard lk(m_);
    examining_--;
    cv_.notify_all();
  }
  // Offers the pieces of a file after the first to the other workers.
  void share(const std::shared_ptr<SplitFile>& f) {
    std::lock_guard lk(m_);
    splits_.push_back(f);
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard lk(m_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const size_t total_;
  size_t next_ = 0;
  size_t examining_ = 0;
  bool stopped_ = false;
  std::vector<std::shared_ptr<SplitFile>> splits_;
};

// A worker's read buffer: one part plus the byte that shows the file's end,
// left uninitialised (the kernel fills it; clearing it would only cost page
// faults and a pass over memory per worker).
class ReadBuffer {
 public:
  ReadBuffer() : data_(new unsigned char[kReadChunk + 1]) {}
  unsigned char* data() { return data_.get(); }

 private:
  std::unique_ptr<unsigned char[]> data_;
};

// CRC-32 of size bytes at offset, or to the end when toEnd; the bytes read go
// to length. knownEnd is where fstat saw the file end: a read that stops
// short right there is taken as the end, which spares the one more read that
// would return nothing (most files fit in one read).
bool crcRange(int fd, uint64_t offset, uint64_t size, bool toEnd, uint64_t knownEnd,
              ReadBuffer& buf, uint32_t& crc, uint64_t& length) {
  crc = 0;
  length = 0;
  for (;;) {
    const uint64_t at = offset + length;
    size_t want = kReadChunk;
    if (!toEnd) {
      if (length >= size) return true;
      want = static_cast<size_t>(std::min<uint64_t>(want, size - length));
    } else if (at <= knownEnd && knownEnd - at <= kReadChunk) {
      want = static_cast<size_t>(knownEnd - at) + 1;  // one byte more: a short read is the end
    }
    ssize_t n = readAt(fd, buf.data(), want, static_cast<int64_t>(at));
    if (n > 0) {
      crc = crc32Update(crc, buf.data(), static_cast<size_t>(n));
      length += static_cast<uint64_t>(n);
      if (toEnd && static_cast<size_t>(n) < want && offset + length == knownEnd) return true;
      continue;
    }
    if (n == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Hashes one piece of a split file; the worker that finishes the last piece
// decides the verdict and returns true.
bool hashPiece(SplitFile& f, size_t piece, ReadBuffer& buf, Verdict& verdict) {
  const bool last = piece + 1 == f.pieces;
  uint32_t crc = 0;
  uint64_t length = 0;
  if (!crcRange(f.fd.get(), piece * kPiece, kPiece, last, f.size, buf, crc, length))
    f.failed = true;
  f.crcs[piece] = crc;
  f.lengths[piece] = length;
  if (f.left.fetch_sub(1) != 1) return false;
  // A piece cut short means the file shrank: the joined CRC then cannot
  // match, and the file is fetched again like any other that differs.
  uint32_t whole = f.crcs[0];
  for (size_t k = 1; k < f.pieces; k++) whole = crc32Combine(whole, f.crcs[k], f.lengths[k]);
  verdict = {f.failed || whole != f.hash, {}};
  return true;
}

// The verdict of entry index, or nothing when the entry went out in pieces
// (its verdict comes with the last piece).
std::optional<Verdict> examine(const std::string& gameDir, size_t index, const FileMetadata& entry,
                               ReadBuffer& buffer, Handout& handout) {
  auto path = safeJoin(gameDir, entry.Name);
  if (!path) return Verdict{false, path.error()};
  auto byStat = [&]() -> std::optional<Verdict> {
    FileStatus st;
    if (statPath(*path, st) != 0) {
      int err = errno;
      if (err == ENOENT) return Verdict{true, {}};
      return Verdict{false, pathError("stat", *path, err)};
    }
    if (st.isDir) return Verdict{false, Error(entry.Name + " is a folder")};
    return std::nullopt;
  };
  if (!equalsIgnoringAsciiCase(entry.Repeat, "yes")) {
    if (auto v = byStat()) return v;
    return Verdict{false, {}};
  }
  // Open first: one path look-up instead of two for the files that are read.
  const int raw = openFile(*path, O_RDONLY);
  struct stat st;
  if (raw < 0 || ::fstat(raw, &st) != 0) {
    if (raw >= 0) ::close(raw);
    // Missing, a folder we may not open, or a file that cannot be read
    // (locked, access refused), which is simply fetched again.
    if (auto v = byStat()) return v;
    return Verdict{true, {}};
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode) && size > 2 * kPiece) {
    auto f = std::make_shared<SplitFile>(raw);
    f->index = index;
    f->hash = entry.Hash;
    f->size = size;
    f->pieces = static_cast<size_t>((size + kPiece - 1) / kPiece);
    f->crcs.resize(f->pieces);
    f->lengths.resize(f->pieces);
    f->left = f->pieces;
    f->nextPiece = 1;  // this worker does the first one
    handout.share(f);
    Verdict v;
    if (hashPiece(*f, 0, buffer, v)) return v;
    return std::nullopt;
  }
  UniqueFd fd(raw);
  if (S_ISDIR(st.st_mode)) return Verdict{false, Error(entry.Name + " is a folder")};
#ifdef POSIX_FADV_SEQUENTIAL
  if (size > kHintAbove) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  uint32_t crc = 0;
  uint64_t length = 0;
  if (!crcRange(fd.get(), 0, 0, true, size, buffer, crc, length)) return Verdict{true, {}};
  return Verdict{crc != entry.Hash, {}};
}

}  // namespace

unsigned changeDetectionWorkers() { return std::clamp(availableProcessors(), 1u, 8u); }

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
  const std::string message = msg::kCheckingGroup + label;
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
        ReadBuffer buffer;
        for (;;) {
          Job job = handout->take();
          if (job.split) {
            Verdict v;
            if (!hashPiece(*job.split, job.piece, buffer, v)) continue;
            verdicts[job.split->index] = std::move(v);
          } else if (job.index) {
            auto v = examine(gameDir, *job.index, group[*job.index], buffer, *handout);
            handout->examined();
            if (!v) continue;
            verdicts[*job.index] = std::move(*v);
          } else {
            break;
          }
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
