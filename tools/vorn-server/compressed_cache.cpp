// The cache of compressed files: made once per content, kept on disk under a
// key of that content and, up to a bound, in memory.
#include "vorn-server/compressed_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <isa-l.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "core/base/unique_fd.h"
#include "vorn-server/log_text.h"

namespace vorn::server {
namespace {

// Size of the buffers for reading, deflating and checking, so a file of any length passes through
// in a fixed amount of memory.
constexpr size_t kBlock = 256 * 1024;
constexpr int kLevel = 1;
// First line of every cache file; the key follows on the second line, so a
// file is only used for exactly the content it was made from. The compressed
// bytes follow, then a trailer: kTrailerTag, their length and CRC-32, and the
// CRC-32 of the content they stand for (all little-endian). A file cut short
// by a crash, or changed on disk, fails these checks and is made again.
constexpr std::string_view kMagic = "vorn-server compressed 2\n";
constexpr std::string_view kTrailerTag = "VORNZEND";
// The tag, the length and the two CRCs come to 24 bytes. trailer() writes them in this order and
// fromDisk() reads them back at offsets 8, 16 and 20, so the two must change together.
constexpr size_t kTrailer = 8 + 8 + 4 + 4;
// After a failed cache write, files are sent stored this long before the
// cache is tried again.
constexpr int64_t kRetryNs = 60'000'000'000;

// Retry and log times are compared on this clock, which setting the wall clock does not move.
int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string trailer(uint64_t csize, uint32_t ccrc, uint32_t contentCrc) {
  std::string t(kTrailerTag);
  // The lowest byte goes first whatever the machine's byte order: a length of 258 (0x102) is
  // written as 02 01 and six zero bytes.
  for (int i = 0; i < 8; i++) t += static_cast<char>((csize >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; i++) t += static_cast<char>((ccrc >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; i++) t += static_cast<char>((contentCrc >> (8 * i)) & 0xff);
  return t;
}

uint64_t le(const char* p, int n) {
  uint64_t v = 0;
  // Starts at the last, highest byte and shifts it up as the lower ones join: for 02 01 00 00, v
  // goes 0, 0, 1 and then 0x102 = 258. The cast keeps bytes of 0x80 and above from being
  // sign-extended into the higher bits.
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Why a cache write failed, kept apart from errors of the game file.
struct WriteFailure {
  // Stays 0 until a write to the cache itself fails. compress() tests it to choose between sending
  // the file stored and reporting an error of the file.
  int err = 0;
  std::string what;
};

// The result names files that must be found again after a restart, so it has to be the same in
// every run, which std::hash does not promise. Two keys may share a value: the key inside the file
// decides whether it is used.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A write may take only part of the data, so it loops until all is written. On an error it also
// fills failed, because the returned Error alone does not tell a cache failure from one of the
// source file.
Error writeAll(int fd, const char* p, size_t n, WriteFailure& failed) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      failed = {errno, "write"};
      return Error("cache write: " + errnoText(errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// Deflates one listed file into out and checks that its content still has
// the listed size and CRC-32. Every file starts from the same fresh state, so
// the same content always gives the same bytes.
Result<uint64_t> deflateFile(const std::string& root, const ZipItem& it,
                             const std::function<Error(const char*, size_t)>& out,
                             const std::function<bool()>& cancelled) {
  auto fdr = openInside(root, it.name);
  if (!fdr) return fdr.error();
  UniqueFd fd(*fdr);
  std::vector<char> in(kBlock), zout(kBlock);
  std::vector<uint8_t> levelBuf(ISAL_DEF_LVL1_DEFAULT, 0);
  auto z = std::make_unique<isal_zstream>();
  // This sets the stream's defaults, so the level and its buffer have to be set after it. Level 1
  // works in levelBuf, which must live as long as the stream.
  isal_deflate_init(z.get());
  z->level = kLevel;
  z->level_buf = levelBuf.data();
  z->level_buf_size = static_cast<uint32_t>(levelBuf.size());
  // Raw deflate data without a gzip header or trailer, the form a zip entry holds.
  z->gzip_flag = IGZIP_DEFLATE;
  z->flush = NO_FLUSH;
  uint64_t done = 0, written = 0;
  uint32_t crc = 0;
  while (true) {
    if (cancelled && cancelled()) return Error("cancelled", ErrorKind::canceled);
    // Never asks for more than the listed size, so done cannot pass it.size and the subtraction
    // cannot wrap. A file of 600 KiB is read as 256, 256 and 88 KiB; an empty one makes a single
    // pass with nothing to read, which still writes a valid end of stream.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, it.size - done));
    size_t got = 0;
    // Short reads are topped up, so got stays below want only when the file has ended early.
    while (got < want) {
      ssize_t r = ::read(fd.get(), in.data() + got, want - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Error(it.name + ": read: " + errnoText(errno));
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    if (got < want) return Error(it.name + ": file shrank since it was listed");
    crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(in.data()), got);
    done += got;
    bool last = done == it.size;
    if (last) {
      // One more byte is asked for at the listed end: getting it means the file grew, and a read
      // error is refused here as well.
      char extra;
      ssize_t r;
      do r = ::read(fd.get(), &extra, 1);
      while (r < 0 && errno == EINTR);
      if (r != 0) return Error(it.name + ": file grew since it was listed");
      // Checked before the last block is deflated, so changed content never gets a finished
      // stream. Earlier blocks have already gone to out by then, so a caller must throw away what
      // it collected whenever this method fails.
      if (crc != it.crc) return Error(it.name + ": content no longer matches the listed CRC-32");
    }
    z->next_in = reinterpret_cast<uint8_t*>(in.data());
    z->avail_in = static_cast<uint32_t>(got);
    z->end_of_stream = last ? 1 : 0;
    // One block of input can fill zout several times, so the output is drained until the stream is
    // done with this block.
    while (true) {
      z->next_out = reinterpret_cast<uint8_t*>(zout.data());
      z->avail_out = static_cast<uint32_t>(zout.size());
      if (isal_deflate(z.get()) != COMP_OK) return Error(it.name + ": compression failed");
      size_t n = zout.size() - z->avail_out;
      if (n > 0)
        if (Error e = out(zout.data(), n)) return e;
      written += n;
      // A full output buffer may mean that more is waiting, so before the last block the loop ends
      // only when the input is used up and room is left over. On the last block only ZSTATE_END
      // shows that the closing bytes are out too.
      if (last ? z->internal_state.state == ZSTATE_END : (z->avail_in == 0 && z->avail_out != 0))
        break;
    }
    if (last) break;
  }
  return written;
}

}  // namespace

// The meeting point of callers that want the same file at once: the first compresses, the others
// wait on cv. It has its own mutex, so waiting here does not hold mu_ and the rest of the cache
// goes on working.
struct CompressedCache::Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Result<std::shared_ptr<const Compressed>> result{Error("not finished")};
};

CompressedCache::CompressedCache(std::string dir, uint64_t memoryBytes, Log log)
    : dir_(std::move(dir)), memoryLimit_(memoryBytes), log_(std::move(log)) {}

Error CompressedCache::init() {
  if (dir_.empty()) return {};
  // A folder that is already there is fine, but EEXIST is also given for a plain file, hence the
  // stat below. Only the last part of the path is created; its parent must exist.
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return pathError("mkdir", dir_, errno);
  struct stat st {};
  if (::stat(dir_.c_str(), &st) != 0) return pathError("stat", dir_, errno);
  if (!S_ISDIR(st.st_mode)) return Error(dir_ + " is not a folder");
  if (::access(dir_.c_str(), W_OK) != 0) return pathError("write to", dir_, errno);
  return {};
}

std::string CompressedCache::key(const ZipItem& item) {
  // The zero bytes keep the parts apart: without them name "a1" with size 2 and name "a" with size
  // 12 would begin alike. A new size, time or CRC gives a new key, so an older form is not found
  // for changed content.
  return item.name + '\0' + std::to_string(item.size) + '\0' + std::to_string(item.mtime) + '\0' +
         std::to_string(item.crc);
}

std::string CompressedCache::fileFor(const std::string& k) const {
  char name[40];
  // Padded to 16 hex digits, so every name has the same length and none can be the beginning of
  // another; retain() relies on this when it compares by prefix.
  std::snprintf(name, sizeof name, "%016llx.z", static_cast<unsigned long long>(fnv1a(k)));
  return dir_ + "/" + name;
}

std::shared_ptr<const Compressed> CompressedCache::fromDisk(const std::string& k,
                                                             const ZipItem& item) {
  if (dir_.empty()) return nullptr;
  std::string path = fileFor(k);
  // O_NOFOLLOW refuses a symbolic link in the file's place, and O_NONBLOCK keeps a FIFO there from
  // blocking the open before the file type is checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return nullptr;
  UniqueFd guard(fd);
  auto bad = [&](const std::string& why) -> std::shared_ptr<const Compressed> {
    guard.close();
    ::unlink(path.c_str());
    {
      // Takes mu_, so fromDisk() must be called without it; find() releases the lock first, which
      // also keeps a long check from holding up other callers.
      std::lock_guard<std::mutex> lock(mu_);
      damaged_++;
    }
    if (log_)
      log_("cache: " + logQuoted(path) + " for " + logQuoted(item.name) + " is damaged (" + why +
           "); deleted, it is made again");
    return nullptr;
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) return bad("not a regular file");
  std::string head(kMagic.size() + k.size() + 1, '\0');
  std::string want = std::string(kMagic) + k + '\n';
  ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  // The whole key is compared, not just the hash in the name. The tests below only pick the reason
  // for the log: each of them ends in deletion.
  if (n != static_cast<ssize_t>(head.size()) || head != want) {
    if (st.st_size == 0) return bad("empty");
    if (n >= static_cast<ssize_t>(kMagic.size()) && head.compare(0, kMagic.size(), kMagic) == 0)
      return bad(n == static_cast<ssize_t>(head.size()) ? "made for another file" : "cut short");
    return bad("not a cache file of this version");
  }
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  // Must come before the trailer offset and the length test, whose unsigned subtractions would
  // wrap for a shorter file.
  if (fileSize < head.size() + kTrailer) return bad("cut short");
  char t[kTrailer];
  if (::pread(fd, t, kTrailer, static_cast<off_t>(fileSize - kTrailer)) !=
          static_cast<ssize_t>(kTrailer) ||
      std::string_view(t, 8) != kTrailerTag)
    return bad("cut short");
  uint64_t csize = le(t + 8, 8);
  uint32_t ccrc = static_cast<uint32_t>(le(t + 16, 4));
  uint32_t contentCrc = static_cast<uint32_t>(le(t + 20, 4));
  // With a head of 60 bytes and 1000 compressed bytes the file must have exactly 1084: 1084 - 60 -
  // 24 = 1000. Bytes missing or added in the middle show up here, before all the data is read.
  if (csize != fileSize - head.size() - kTrailer) return bad("length does not match");
  if (contentCrc != item.crc) return bad("made from other content");
  std::vector<char> buf(kBlock);
  uint32_t crc = 0;
  for (uint64_t done = 0; done < csize;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), csize - done));
    ssize_t r = ::pread(fd, buf.data(), want, static_cast<off_t>(head.size() + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return bad(r < 0 ? "read: " + errnoText(errno) : "cut short");
    crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(buf.data()),
                          static_cast<uint64_t>(r));
    done += static_cast<uint64_t>(r);
  }
  if (crc != ccrc) return bad("checksum does not match");
  // bytes stays null: the form is read from path at offset, and the check above does not load it
  // into memory.
  auto c = std::make_shared<Compressed>();
  c->path = path;
  c->offset = head.size();
  c->size = csize;
  return c;
}

void CompressedCache::remember(const std::string& k, std::shared_ptr<const Compressed> c) {
  // Caller holds mu_.
  auto old = entries_.find(k);
  // An entry being replaced gives back its share first. memoryUsed_ is the sum of the sizes of
  // entries with bytes, and memoryOrder_ holds the key of each of them once.
  if (old != entries_.end() && old->second->bytes) {
    memoryUsed_ -= old->second->size;
    memoryOrder_.remove(k);
  }
  if (c->bytes) {
    memoryUsed_ += c->size;
    memoryOrder_.push_back(k);
  }
  entries_[k] = std::move(c);
  // Drops the oldest bytes until the rest fits: with a limit of 10, forms of 5 and 3 and a new one
  // of 4 make 12, so the 5 goes and 7 remain. A form larger than the limit pushes out all others
  // and then itself; the caller's own pointer still keeps its bytes alive.
  while (memoryUsed_ > memoryLimit_ && !memoryOrder_.empty()) {
    std::string victim = memoryOrder_.front();
    memoryOrder_.pop_front();
    auto it = entries_.find(victim);
    if (it == entries_.end()) continue;
    memoryUsed_ -= it->second->size;
    if (it->second->path.empty()) {
      entries_.erase(it);  // memory only: made again when asked for
    } else {
      // Entries are shared and const, so a copy without bytes takes the place of the old one;
      // whoever still holds the old one can go on reading from it.
      auto disk = std::make_shared<Compressed>(*it->second);
      disk->bytes.reset();
      it->second = std::move(disk);
    }
  }
}

std::shared_ptr<const Compressed> CompressedCache::find(const ZipItem& item) {
  std::string k = key(item);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(k);
    if (it != entries_.end()) {
      // A real form is good for as long as it is listed, a stored one only until its retry time.
      // Stored forms hold no bytes, so erasing one needs no change to the memory count.
      if (!it->second->stored || steadyNow() < it->second->retryAtNs) return it->second;
      entries_.erase(it);  // time to try the cache again
      return nullptr;
    }
  }
  auto c = fromDisk(k, item);
  if (!c) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  // The lock was free during the disk check, so another caller may have added an entry, perhaps
  // one with bytes in memory. That one wins.
  auto it = entries_.find(k);
  if (it != entries_.end()) return it->second;
  remember(k, c);
  return c;
}

Result<std::shared_ptr<const Compressed>> CompressedCache::obtain(
    const std::string& root, const ZipItem& item, const std::function<bool()>& cancelled) {
  if (auto c = find(item)) return c;
  std::string k = key(item);
  std::shared_ptr<Pending> p;
  bool mine = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Looked up again because a compression may have finished between find() and this lock. Entry
    // and pending slot are examined under one lock, so a caller sees the finished form, joins the
    // running work or starts it.
    auto it = entries_.find(k);
    if (it != entries_.end() && (!it->second->stored || steadyNow() < it->second->retryAtNs))
      return it->second;
    auto& slot = pending_[k];
    if (!slot) {
      slot = std::make_shared<Pending>();
      mine = true;
    }
    p = slot;
  }
  if (!mine) {
    std::unique_lock<std::mutex> lock(p->mu);
    // The predicate covers a result that was set before this caller began to wait. Its own pointer
    // keeps the Pending alive after it has left pending_.
    p->cv.wait(lock, [&] { return p->done; });
    return p->result;
  }
  // Runs without mu_, since it is slow and takes that lock itself.
  auto r = compress(root, item, k, cancelled);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The entry appears and the pending slot goes in one step; with a gap between them a new
    // caller could find neither and compress again. Errors are not remembered, so the next call
    // tries afresh.
    if (r) remember(k, *r);
    pending_.erase(k);
  }
  {
    std::lock_guard<std::mutex> lock(p->mu);
    p->result = r;
    p->done = true;
  }
  p->cv.notify_all();
  return r;
}

Result<std::shared_ptr<const Compressed>> CompressedCache::compress(
    const std::string& root, const ZipItem& item, const std::string& k,
    const std::function<bool()>& cancelled) {
  auto c = std::make_shared<Compressed>();
  // Small forms also stay in memory; large ones are read from disk, where the
  // page cache keeps the busy ones anyway.
  const bool keepInMemory = dir_.empty() || item.size <= memoryLimit_ / 16;
  std::string mem;
  if (dir_.empty()) {
    auto r = deflateFile(
        root, item,
        [&](const char* p, size_t n) {
          mem.append(p, n);
          return Error();
        },
        cancelled);
    if (!r) return r.error();
    c->size = *r;
    c->bytes = std::make_shared<const std::string>(std::move(mem));
    std::lock_guard<std::mutex> lock(mu_);
    compressions_++;
    return std::shared_ptr<const Compressed>(c);
  }

  // The form is built under a temporary name and renamed when complete, so a reader finds either
  // no file or a whole one at path.
  std::string path = fileFor(k);
  std::string tmp =
      path + ".tmp" +
      std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000);
  WriteFailure failed;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return storedForm(item, "create " + tmp + ": " + errnoText(errno));
  UniqueFd out(fd);
  std::string head = std::string(kMagic) + k + '\n';
  uint32_t ccrc = 0;
  Error e = writeAll(fd, head.data(), head.size(), failed);
  Result<uint64_t> r = e ? Result<uint64_t>(e)
                         : deflateFile(
                               root, item,
                               [&](const char* p, size_t n) {
                                 if (keepInMemory) mem.append(p, n);
                                 // Covers only the compressed bytes, not the head, just as
                                 // fromDisk() sums from the end of the head.
                                 ccrc = crc32_gzip_refl(
                                     ccrc, reinterpret_cast<const unsigned char*>(p), n);
                                 return writeAll(fd, p, n, failed);
                               },
                               cancelled);
  if (r) {
    // item.crc can stand for the content here because deflateFile() has just compared the two.
    std::string t = trailer(*r, ccrc, item.crc);
    if (Error te = writeAll(fd, t.data(), t.size(), failed)) r = te;
  }
  // On disk before it is named: a crash must not leave a named, partial file.
  if (r && ::fsync(fd) != 0) {
    failed = {errno, "fsync"};
    r = pathError("fsync", tmp, errno);
  }
  if (r && out.close() != 0) {
    failed = {errno, "close"};
    r = pathError("close", tmp, errno);
  }
  if (r && ::rename(tmp.c_str(), path.c_str()) != 0) {
    failed = {errno, "rename"};
    r = pathError("rename", tmp, errno);
  }
  if (!r) {
    out.close();
    ::unlink(tmp.c_str());
    // Trouble with the cache folder still lets the file be sent, stored. A changed or unreadable
    // source file, or a cancelled call, has left failed empty and is returned as an error.
    if (failed.err) return storedForm(item, failed.what + " " + tmp + ": " + errnoText(failed.err));
    return r.error();
  }
  // The new name itself is made durable with its folder.
  int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  c->size = *r;
  c->path = path;
  c->offset = head.size();
  if (keepInMemory) c->bytes = std::make_shared<const std::string>(std::move(mem));
  std::lock_guard<std::mutex> lock(mu_);
  compressions_++;
  return std::shared_ptr<const Compressed>(c);
}

std::shared_ptr<const Compressed> CompressedCache::storedForm(const ZipItem& item,
                                                              const std::string& why) {
  auto c = std::make_shared<Compressed>();
  c->stored = true;
  c->retryAtNs = steadyNow() + kRetryNs;
  uint64_t skipped = 0;
  bool logNow = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The moment at which this call began, worked back from the retry time.
    int64_t now = c->retryAtNs - kRetryNs;
    // Zero means nothing has been logged yet. Failures within a minute of the last line are only
    // counted, and the next line reports their number.
    if (writeLoggedNs_ == 0 || now - writeLoggedNs_ >= kRetryNs) {
      logNow = true;
      skipped = writeUnlogged_;
      writeUnlogged_ = 0;
      writeLoggedNs_ = now;
    } else {
      writeUnlogged_++;
    }
  }
  if (logNow && log_)
    log_("cache: cannot keep compressed forms in " + logQuoted(dir_) + " (" +
         logQuoted(why, 300) + "); sending " + logQuoted(item.name) +
         " stored (uncompressed)" +
         (skipped ? " and " + std::to_string(skipped) + " other files since the last line" : "") +
         "; trying the cache again in a minute");
  return c;
}

void CompressedCache::retain(const std::vector<ZipItem>& listed) {
  std::unordered_map<std::string, bool> keep;
  for (const ZipItem& it : listed)
    if (it.deflate) keep[key(it)] = true;
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (keep.count(it->first)) {
        ++it;
        continue;
      }
      if (it->second->bytes) {
        memoryUsed_ -= it->second->size;
        memoryOrder_.remove(it->first);
      }
      it = entries_.erase(it);
    }
  }
  if (dir_.empty()) return;
  std::unordered_map<std::string, bool> keepFiles;
  // Names are compared instead of keys, so the files in the folder need not be opened.
  for (auto& [k, _] : keep) keepFiles[fileFor(k)] = true;
  DIR* d = opendir(dir_.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() < 2 || n.find(".z") == std::string::npos) continue;  // only our own files
    std::string path = dir_ + "/" + n;
    bool tmp = n.find(".tmp") != std::string::npos;
    if (tmp || !keepFiles.count(path)) files.push_back(path);
  }
  closedir(d);
  // Held across the check and the deletions: obtain() needs this lock to register a compression,
  // so none can start between the two.
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& f : files) {
    // A compression in progress owns its temporary file.
    bool busy = false;
    for (auto& [k, _] : pending_)
      if (f.rfind(fileFor(k), 0) == 0) busy = true;
    if (!busy) ::unlink(f.c_str());
  }
}

uint64_t CompressedCache::compressions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return compressions_;
}

uint64_t CompressedCache::damaged() const {
  std::lock_guard<std::mutex> lock(mu_);
  return damaged_;
}

}  // namespace vorn::server
