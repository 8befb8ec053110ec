// Installation of a package: each entry checked against its size and CRC-32,
// written through a temporary file (or in place when a folder refuses new
// files) by parallel workers; the checked files reach the disk in batches
// and then move over their targets in archive order; every folder that took
// a file is synced once at the end.
#include "core/update/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/update/change_detection.h"
#include "core/base/directories.h"
#include "core/update/inflate.h"
#include "core/update/install_check.h"
#include "core/update/install_commit.h"
#include "core/base/os.h"
#include "core/update/safe_join.h"
#include "core/base/unique_fd.h"
#include "core/base/write_all.h"
#include "core/base/writeback.h"
#include "core/update/zip_reader.h"
#include "core/update/messages.h"

namespace vorn {

namespace {

constexpr size_t kBufferSize = 256 * 1024;
// Workers when each syncs its own files: their waits for the disk overlap,
// and the file system commits many files at once.
constexpr size_t kSyncingWorkers = 16;
constexpr auto kStatusEvery = std::chrono::milliseconds(100);
constexpr std::string_view kTempPrefix = ".vorn-";
constexpr std::string_view kTempSuffix = ".tmp";

std::string parentDir(const std::string& path) {
  size_t cut = lastPathSeparator(path);
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

// A folder that cannot take a new file for a reason that writing over the
// target in place may get around.
bool folderRefuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Buffers and decompressor state of one worker, reused for all its entries.
// Made on first use and left uninitialised: a package of a few small files
// should not pay for clearing half a megabyte per worker.
class Buffers {
 public:
  unsigned char* in() { return get(in_); }
  unsigned char* out() { return get(out_); }
  static constexpr size_t size() { return kBufferSize; }
  Inflater& inflater() {
    if (!inflater_) inflater_ = newInflater();
    return *inflater_;
  }

 private:
  static unsigned char* get(std::unique_ptr<unsigned char[]>& b) {
    if (!b) b.reset(new unsigned char[kBufferSize]);
    return b.get();
  }
  std::unique_ptr<unsigned char[]> in_, out_;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace

// A fresh temporary file in dir that nobody else uses; errnoOut keeps the
// reason of a failure.
Result<std::pair<int, std::string>> createInstallTemp(const std::string& dir, int& errnoOut) {
  // Distinct per process and start time; O_EXCL settles any collision.
  static std::atomic<uint64_t> seq{
      (static_cast<uint64_t>(currentProcessId()) << 40) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::string path;
  for (int attempt = 0; attempt < 100; attempt++) {
    char name[48];
    std::snprintf(name, sizeof name, "%c.vorn-%016" PRIx64 ".tmp", kPathSeparator,
                  seq.fetch_add(0x9E3779B97F4A7C15));
    path = dir + name;
    int fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) return std::make_pair(fd, path);
    if (errno != EEXIST) {
      errnoOut = errno;
      return pathError("open", path, errno);
    }
  }
  errnoOut = EEXIST;
  return pathError("open", path, EEXIST);
}

void removeInstallLeftovers(const std::string& dir) { removeOwnFiles(dir, isInstallTempName); }

void removeOwnFiles(const std::string& dir, bool (*ours)(std::string_view name)) {
#ifdef _WIN32
  std::error_code ec;
  namespace fs = std::filesystem;
  for (fs::directory_iterator it(fs::u8path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    // Our names are ASCII; anything else is not ours (and is not converted).
    const std::wstring wide = it->path().filename().native();
    std::string name;
    for (wchar_t c : wide) name += c < 0x80 ? static_cast<char>(c) : '\x7f';
    if (!ours(name)) continue;
    std::error_code statEc, removeEc;
    if (it->is_regular_file(statEc) && !it->is_symlink(statEc)) fs::remove(it->path(), removeEc);
  }
#else
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (!ours(e->d_name)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dfd, e->d_name, 0);
  }
#endif
}

namespace {

// Copies the entry's content into fd (or only checks it when fd < 0) and
// compares it with the archive's size and CRC-32, and with what the run asked
// for (want, when given). path names fd in errors.
Result<uint64_t> copyEntry(const ZipReader& zip, size_t index, int fd, const std::string& path,
                           Buffers& b, const ExpectedFile* want) {
  const ZipEntry& entry = zip.entries()[index];
  if (entry.encrypted) return Error("zip: encrypted entries are not supported");
  if (entry.method != ZipReader::kStored && entry.method != ZipReader::kDeflate) {
    return Error("zip: unsupported compression method " + std::to_string(entry.method) +
                 " (only stored and Deflate)");
  }
  auto raw = zip.openRaw(index);
  if (!raw) return raw.error();

  uint64_t written = 0;
  uint32_t crc = 0;
  auto tooLarge = [&] {
    return Error("zip: entry is larger than its stated size of " + std::to_string(entry.size) +
                 " bytes");
  };
  // A signed release's file is hashed as it is written.
  std::optional<release::Sha256> hasher;
  if (want && want->sha256) hasher.emplace();
  WritebackPacer writeback;
  auto put = [&](const unsigned char* data, size_t n) -> Error {
    if (hasher && n > 0) hasher->update(data, n);
    if (fd < 0 || n == 0) return {};
    if (Error e = writeAll(fd, data, n, path)) return e;
    writeback.wrote(fd, written + n);
    return {};
  };

  if (entry.method == ZipReader::kStored) {
    for (;;) {
      auto n = raw->read(b.out(), b.size());
      if (!n) return n.error();
      if (*n == 0) break;
      if (*n > entry.size - written) return tooLarge();
      crc = crc32Update(crc, b.out(), *n);
      if (Error e = put(b.out(), *n)) return e;
      written += *n;
    }
  } else {
    b.inflater().reset();
    size_t inPos = 0, inEnd = 0;
    bool inputDone = false;
    for (;;) {
      if (inPos == inEnd && !inputDone) {
        auto n = raw->read(b.in(), b.size());
        if (!n) return n.error();
        inPos = 0;
        inEnd = *n;
        inputDone = *n == 0;
      }
      auto step = b.inflater().inflate(b.in() + inPos, inEnd - inPos, b.out(), b.size());
      if (!step) return Error("zip: " + step.error().text());
      inPos += step->consumed;
      if (step->produced > entry.size - written) return tooLarge();
      if (Error e = put(b.out(), step->produced)) return e;
      written += step->produced;
      if (step->finished) break;
      if (step->consumed == 0 && step->produced == 0) {
        // Input was on hand (refilled above) or the entry's data has ended.
        if (inputDone) return Error("zip: unexpected end of Deflate data");
        return Error("zip: invalid Deflate data (no progress)");
      }
    }
    crc = b.inflater().crc();
  }

  if (written != entry.size) {
    return Error("zip: size mismatch: " + std::to_string(written) + " bytes, archive says " +
                 std::to_string(entry.size));
  }
  if (fd >= 0) writeback.finish(fd, written);
  // A CRC-32 of 0 in the archive is not compared.
  if (entry.crc != 0 && crc != entry.crc) {
    char text[80];
    std::snprintf(text, sizeof text,
                  "zip: checksum error: CRC-32 %08" PRIx32 ", archive says %08" PRIx32, crc,
                  entry.crc);
    return Error(text);
  }
  if (want) {
    std::optional<release::Sha256Digest> digest;
    if (hasher) {
      auto d = hasher->finish();
      if (!d) return d.error();
      digest = *d;
    }
    if (Error e = InstallCheck::checkContent(*want, crc, digest)) return e;
  }
  return written;
}

// Opens target for writing over it in place, making an existing read-only
// file writable first.
Result<int> openInPlace(const std::string& target) {
  makeWritable(target);
  int fd = openFile(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return pathError("open", target, errno);
  return fd;
}

// Writes the checked content of a temporary file over target.
Error copyInPlace(const std::string& temp, const std::string& target, bool executable, Buffers& b) {
  UniqueFd in(openFile(temp, O_RDONLY));
  if (in.get() < 0) return pathError("open", temp, errno);
  auto out = openInPlace(target);
  if (!out) return out.error();
  UniqueFd fd(*out);
  for (;;) {
    auto n = readFd(in.get(), b.out(), b.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", temp, errno);
    }
    if (n == 0) break;
    if (Error e = writeAll(fd.get(), b.out(), static_cast<size_t>(n), target)) return e;
  }
  if (executable) markExecutable(fd.get());
  if (syncFileData(fd.get()) != 0) return pathError("fsync", target, errno);
  if (fd.close() != 0) return pathError("close", target, errno);
  return {};
}

// Writes the entry straight over target: first checked without writing, so
// that a damaged entry leaves the target as it was, then written.
Result<uint64_t> extractInPlace(const ZipReader& zip, size_t index, const std::string& target,
                                Buffers& b, const ExpectedFile* want) {
  if (auto checked = copyEntry(zip, index, -1, target, b, want); !checked) return checked.error();
  auto out = openInPlace(target);
  if (!out) return out.error();
  UniqueFd fd(*out);
  auto written = copyEntry(zip, index, fd.get(), target, b, want);
  if (!written) return written.error();
  if (zip.entries()[index].executable) markExecutable(fd.get());
  if (syncFileData(fd.get()) != 0) return pathError("fsync", target, errno);
  if (fd.close() != 0) return pathError("close", target, errno);
  return written;
}

// One entry on its way from the archive to its place.
struct Slot {
  enum class State { pending, ready, failed };
  State state = State::pending;
  std::string target;  // empty for an entry that is never reached
  std::string temp;    // the checked content; empty: to be written in place
  uint64_t bytes = 0;
  Error err;  // the entry's error, as the installation reports it
};

class Installation {
 public:
  Installation(const ZipReader& zip, const std::string& gameDir, const std::string& label,
               const EmitFunc& emit, std::vector<const ExpectedFile*> want = {})
      : zip_(zip),
        gameDir_(gameDir),
        label_(label),
        emit_(emit),
        want_(std::move(want)),
        slots_(zip.entries().size()) {}

  ~Installation() {
    // Checked content that never took its place (an earlier entry failed).
    for (auto& s : slots_) {
      if (!s.temp.empty()) removeFile(s.temp);
    }
  }

  Error run() {
    const auto& entries = zip_.entries();
    for (const auto& e : entries) total_ += e.size;

    // Places are settled up front; a refused name ends the installation
    // there, and nothing after it is looked at.
    std::vector<size_t> files;
    size_t reach = entries.size();
    for (size_t i = 0; i < entries.size(); i++) {
      auto target = safeJoin(gameDir_, entries[i].name);
      if (!target) {
        slots_[i].state = Slot::State::failed;
        slots_[i].err = target.error();
        reach = i + 1;
        break;
      }
      slots_[i].target = std::move(*target);
      if (entries[i].isDir) {
        slots_[i].state = Slot::State::ready;
      } else {
        files.push_back(i);
      }
    }
    reach_ = reach;
    stopAt_ = reach;

    // The game directory takes the checked content of every entry before it
    // moves to its place; leftovers of a killed run there go first, and it is
    // never cleaned again (by another spelling of its path) while our own
    // temporary files wait there.
    // (A game directory that cannot be made shows in the first entry's error.)
    (void)mkdirAll(gameDir_);
    removeInstallLeftovers(gameDir_);
    firstVisit(gameDir_);
    syncEach_ = !batch_.syncWholeFileSystemOf(gameDir_);

    files_ = std::move(files);
    // One worker more than cores while the committing one waits for the
    // disk; many more when each waits at every file's sync.
    const size_t workers =
        std::min<size_t>(syncEach_ ? std::max<size_t>(changeDetectionWorkers(), kSyncingWorkers)
                                   : changeDetectionWorkers() + 1,
                         files_.size());
    if (workers <= 1) {
      work();
    } else {
      std::vector<std::thread> threads;
      threads.reserve(workers - 1);
      for (size_t k = 1; k < workers; k++) {
        try {
          threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;  // go on with the workers that did start
        }
      }
      work();
      for (auto& t : threads) t.join();
    }
    Buffers buffers;
    commitReady(buffers);  // what is left: directories at the end, for instance
    if (!error_) error_ = commitBatch(buffers);
    // The entries written so far keep their names after a power cut, those
    // before a failing entry included.
    Error synced = syncTouchedFolders();
    if (error_) return error_;
    if (synced) return synced;
    if (emit_) emit_(Status{stage::extracting, msg::kInstalled + label_, 100, "100%", ""});
    return {};
  }

 private:
  // A worker: takes file entries in archive order, checks each into a
  // temporary file, and moves whatever is next in line to its place.
  void work() {
    Buffers buffers;
    for (;;) {
      size_t k = next_.fetch_add(1);
      if (k >= files_.size()) break;
      size_t i = files_[k];
      if (i >= stopAt_.load()) break;
      stage(i, buffers);
      commitReady(buffers);
    }
  }

  void stage(size_t i, Buffers& b) {
    const ZipEntry& entry = zip_.entries()[i];
    Slot result;
    int tempErr = 0;
    auto temp = createInstallTemp(gameDir_, tempErr);
    if (!temp) {
      // The game directory refuses new files (or is not there yet): the
      // entry will be written in place when its turn comes.
      if (folderRefuses(tempErr) || tempErr == ENOENT) {
        result.state = Slot::State::ready;
      } else {
        result.state = Slot::State::failed;
        result.err = Error::wrap(entry.name + ": ", temp.error());
      }
    } else {
      auto [fd, path] = *temp;
      auto written = copyEntry(zip_, i, fd, path, b, wanted(i));
      Error err = written.error();
      // Programs keep their execute bits; everything else is 0644 like any new file.
      if (!err && entry.executable && markExecutable(fd) != 0)
        err = pathError("chmod", path, errno);
      // The content is on the disk before it replaces the target: after a
      // power cut the target is the old file or the new one, never empty.
      // The batch syncs it with the others; otherwise it is synced here, on
      // the workers, so that the waits overlap.
      if (!err && syncEach_ && syncFileData(fd) != 0) err = pathError("fsync", path, errno);
      if (closeFd(fd) != 0 && !err) err = pathError("close", path, errno);
      if (err) {
        removeFile(path);
        result.state = Slot::State::failed;
        result.err = Error::wrap(entry.name + ": ", err);
      } else {
        result.state = Slot::State::ready;
        result.temp = path;
        result.bytes = *written;
      }
    }
    if (result.state == Slot::State::failed) lowerStop(i + 1);
    std::lock_guard lk(mu_);
    Slot& s = slots_[i];
    s.state = result.state;
    s.temp = std::move(result.temp);
    s.bytes = result.bytes;
    s.err = std::move(result.err);
  }

  void lowerStop(size_t at) {
    size_t cur = stopAt_.load();
    while (at < cur && !stopAt_.compare_exchange_weak(cur, at)) {
    }
  }

  // Commits the entries that are next in archive order and ready. One
  // thread at a time does this; the others leave it to that one.
  void commitReady(Buffers& b) {
    for (;;) {
      Slot s;
      size_t i;
      {
        std::lock_guard lk(mu_);
        if (committing_ || error_ || committed_ >= reach_ ||
            slots_[committed_].state == Slot::State::pending)
          return;
        committing_ = true;
        i = committed_;
        s = std::move(slots_[i]);
        slots_[i].temp.clear();
      }
      Error err = commit(i, s, b);
      if (!s.temp.empty()) removeFile(s.temp);
      std::lock_guard lk(mu_);
      committing_ = false;
      if (err) {
        error_ = std::move(err);
        lowerStop(i);
        return;
      }
      committed_++;
    }
  }

  // Adds the entry to the batch, which is committed when full. A failed
  // entry commits the entries before it, which stay installed.
  Error commit(size_t i, Slot& s, Buffers& b) {
    if (s.state == Slot::State::failed) {
      if (Error e = commitBatch(b)) return e;
      return std::move(s.err);
    }
    const ZipEntry& entry = zip_.entries()[i];
    const bool hasTemp = !s.temp.empty();
    batch_.add({i, entry.name, std::move(s.target), std::move(s.temp), syncEach_}, s.bytes);
    s.temp.clear();
    // Statuses count the bytes written and checked (those written in place
    // count once they are).
    if (hasTemp) progress(s.bytes);
    if (batch_.full()) return commitBatch(b);
    return {};
  }

  Error commitBatch(Buffers& b) {
    return batch_.commit([&](CommitBatch::Item& item) { return place(item, b); });
  }

  // Puts one entry of a synced batch in its place.
  Error place(CommitBatch::Item& s, Buffers& b) {
    const size_t i = s.index;
    const ZipEntry& entry = zip_.entries()[i];
    if (entry.isDir) {
      if (Error e = mkdirAll(s.target)) return e;
      touched(parentDir(s.target));
      return {};
    }

    // A folder made ready for an earlier entry is taken as it is, which
    // spares two look-ups per file; should the move into it fail, it is made
    // ready again and the move retried, as for a folder seen the first time.
    const std::string dir = parentDir(s.target);
    const bool known = !s.temp.empty() && readyDirs_.count(dir) > 0;
    if (!known) {
      if (Error e = readyDir(dir)) return e;
    }

    int renameErr = 0;
    auto move = [&] {
      renameErr = renameReplace(s.temp.c_str(), s.target.c_str()) == 0 ? 0 : errno;
      return renameErr == 0;
    };
    bool moved = false;
    if (!s.temp.empty()) {
      moved = move();
      if (!moved && known) {
        readyDirs_.erase(dir);
        if (Error e = readyDir(dir)) return e;
        moved = move();
      }
    }

    if (s.temp.empty()) {
      auto written = extractInPlace(zip_, i, s.target, b, wanted(i));
      if (!written) return Error::wrap(entry.name + ": ", written.error());
      progress(*written);
    } else if (moved) {
      s.temp.clear();
    } else {
      const int err = renameErr;
      // Folder read-only (or elsewhere): the checked content goes over the
      // target in place.
      if (!folderRefuses(err) && err != EXDEV)
        return Error::wrap(entry.name + ": ", pathError("rename", s.target, err));
      if (Error e = copyInPlace(s.temp, s.target, entry.executable, b))
        return Error::wrap(entry.name + ": ", e);
    }
    touched(dir);
    return {};
  }

  void progress(uint64_t bytes) {
    done_ += bytes;
    auto now = std::chrono::steady_clock::now();
    if ((!lastSent_ || now - *lastSent_ > kStatusEvery) && total_ > 0) {
      lastSent_ = now;
      double p = static_cast<double>(done_) * 100 / static_cast<double>(total_);
      char detail[32];
      std::snprintf(detail, sizeof detail, "%.0f%%", p);
      if (emit_) emit_(Status{stage::extracting, msg::kInstalling + label_, p, detail, ""});
    }
  }

  // Notes that dir took a new name, and so did the folders above it up to
  // the game directory's parent (any of them may have been made for it).
  void touched(std::string dir) {
    for (;;) {
      if (!touched_.insert(dir).second) return;  // and so are the ones above it
      if (dir.size() <= gameDir_.size() || dir.compare(0, gameDir_.size(), gameDir_) != 0) break;
      dir = parentDir(dir);
    }
    touched_.insert(parentDir(gameDir_));
  }

  // Syncs every folder that took a name, once, deepest first.
  Error syncTouchedFolders() {
    std::vector<std::string> dirs(touched_.begin(), touched_.end());
    std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    Error first;
    for (const auto& d : dirs) {
      if (syncFolder(d) != 0 && !first) first = pathError("fsync", d, errno);
    }
    return first;
  }

  // Makes dir and, the first time it is seen, sweeps it of leftovers.
  Error readyDir(const std::string& dir) {
    if (Error e = mkdirAll(dir)) return e;
    if (firstVisit(dir)) removeInstallLeftovers(dir);
    readyDirs_.insert(dir);
    return {};
  }

  // Whether dir is seen for the first time in this installation, by its
  // identity on disk rather than its spelling.
  bool firstVisit(const std::string& dir) {
    auto id = fileIdentity(dir);
    return id && cleaned_.insert(*id).second;
  }

  // What the run asked for this entry; nothing when the package is not checked.
  const ExpectedFile* wanted(size_t i) const { return i < want_.size() ? want_[i] : nullptr; }

  const ZipReader& zip_;
  const std::string& gameDir_;
  const std::string& label_;
  const EmitFunc& emit_;
  const std::vector<const ExpectedFile*> want_;  // per entry, empty: unchecked
  uint64_t total_ = 0;
  size_t reach_ = 0;               // entries up to the first refused name
  std::vector<size_t> files_;      // file entries below reach_, in archive order
  std::atomic<size_t> next_{0};    // next position in files_ to hand out
  std::atomic<size_t> stopAt_{0};  // entries from here on are not started

  std::mutex mu_;  // guards slots_, committing_, committed_, error_
  std::vector<Slot> slots_;
  bool committing_ = false;
  size_t committed_ = 0;
  Error error_;

  // Set before the workers start.
  bool syncEach_ = true;  // workers sync each file: the batch cannot sync them at once
  // Used only by the committing thread.
  CommitBatch batch_;
  std::set<FileIdentity> cleaned_;
  std::unordered_set<std::string> readyDirs_;  // by spelling
  std::set<std::string> touched_;              // folders that took a name
  uint64_t done_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSent_;
};

}  // namespace

bool isInstallTempName(std::string_view n) {
  if (n.size() != kTempPrefix.size() + 16 + kTempSuffix.size()) return false;
  if (n.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
  if (n.substr(n.size() - kTempSuffix.size()) != kTempSuffix) return false;
  for (char c : n.substr(kTempPrefix.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Error extract(const ContextPtr& /*ctx*/, const std::string& packagePath, const std::string& gameDir,
              const std::string& label, const EmitFunc& emit, const InstallCheck* check) {
  auto opened = ZipReader::open(packagePath);
  if (!opened) return opened.error();
  std::vector<const ExpectedFile*> want;
  if (check) {
    auto matched = check->match(**opened);
    if (!matched) return matched.error();
    want = std::move(*matched);
  }
  Installation installation(**opened, gameDir, label, emit, std::move(want));
  return installation.run();
}

}  // namespace vorn
