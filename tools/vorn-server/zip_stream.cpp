#include "vorn-server/zip_stream.h"

#include <fcntl.h>
#include <isa-l.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "core/unique_fd.h"

namespace vorn::server {
namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFFu;
// Deflate can grow incompressible input slightly; entries this large get zip64
// sizes ahead of time because their compressed size is unknown until the end.
constexpr uint64_t kDeflateZip64From = 0xFE000000u;
constexpr size_t kReadBlock = 256 * 1024;
constexpr size_t kOutBlock = 256 * 1024;
constexpr int kLevel = 1;

bool localZip64(const ZipItem& it, bool force) {
  if (force) return true;
  return it.deflate ? it.size >= kDeflateZip64From : it.size >= kMax32;
}

uint64_t localHeaderSize(const ZipItem& it, bool force) {
  return 30 + it.name.size() + (localZip64(it, force) ? 20 : 0);
}

uint64_t descriptorSize(const ZipItem& it, bool force) {
  if (!it.deflate) return 0;
  return localZip64(it, force) ? 24 : 16;
}

struct CentralFields {
  bool usize, csize, offset;
  int count() const { return usize + csize + offset; }
};

CentralFields centralZip64(uint64_t usize, uint64_t csize, uint64_t offset, bool force) {
  return {force || usize >= kMax32, force || csize >= kMax32, force || offset >= kMax32};
}

uint64_t centralHeaderSize(const ZipItem& it, const CentralFields& f) {
  return 46 + it.name.size() + (f.count() ? 4 + 8 * f.count() : 0);
}

bool endZip64(uint64_t entries, uint64_t cdSize, uint64_t cdOffset, bool force) {
  return force || entries >= kMax16 || cdSize >= kMax32 || cdOffset >= kMax32;
}

void dosTime(int64_t mtime, uint16_t& time, uint16_t& date) {
  time_t t = static_cast<time_t>(mtime);
  struct tm tm {};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) {  // before 1980 cannot be written
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

bool hasNonAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

// Opens a listed file read-only and makes sure it is a regular file that
// really lies inside root, whatever symbolic links were swapped in meanwhile.
Result<int> openInside(const std::string& root, const std::string& name) {
  std::string path = root + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return pathError("open", name, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("open " + name + ": not a regular file");
  }
  char link[4096];
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
  if (n > 0) {
    std::string real(link, static_cast<size_t>(n));
    if (real.size() <= root.size() || real.compare(0, root.size(), root) != 0 ||
        real[root.size()] != '/') {
      ::close(fd);
      return Error("open " + name + ": resolves outside the served folder");
    }
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<size_t> readSome(int fd, char* buf, size_t n) {
  while (true) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return Error("read: " + errnoText(errno));
  }
}

// Streams one file's content, compressed or not, into out. Checks that the
// file still has the listed size and CRC-32; returns the compressed size.
class EntryReader {
 public:
  EntryReader() : in_(kReadBlock), z_(std::make_unique<isal_zstream>()) {}

  Result<uint64_t> run(const std::string& root, const ZipItem& it,
                       const std::function<bool(const char*, size_t)>& out,
                       const std::function<bool()>& cancelled) {
    auto fdr = openInside(root, it.name);
    if (!fdr) return fdr.error();
    UniqueFd fd(*fdr);
    if (it.deflate) {
      // Every entry starts from the same zeroed state as a fresh reader, so a
      // compressed size learned once holds for every later response.
      levelBuf_.assign(ISAL_DEF_LVL1_DEFAULT, 0);
      if (zout_.empty()) zout_.resize(kOutBlock);
      isal_deflate_init(z_.get());
      z_->level = kLevel;
      z_->level_buf = levelBuf_.data();
      z_->level_buf_size = static_cast<uint32_t>(levelBuf_.size());
      z_->gzip_flag = IGZIP_DEFLATE;
      z_->flush = NO_FLUSH;
    }
    uint64_t done = 0, written = 0;
    uint32_t crc = 0;
    while (true) {
      if (cancelled && cancelled()) return Error("cancelled");
      size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlock, it.size - done));
      size_t got = 0;
      while (got < want) {
        auto r = readSome(fd.get(), in_.data() + got, want - got);
        if (!r) return Error::wrap(it.name + ": ", r.error());
        if (*r == 0) break;
        got += *r;
      }
      if (got < want) return Error(it.name + ": file shrank while it was sent");
      crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(in_.data()), got);
      done += got;
      bool last = done == it.size;
      if (last) {
        char extra;
        auto r = readSome(fd.get(), &extra, 1);
        if (!r) return Error::wrap(it.name + ": ", r.error());
        if (*r != 0) return Error(it.name + ": file grew while it was sent");
        // Checked before the last bytes go out so a changed file never
        // reaches the client as a complete entry.
        if (crc != it.crc) return Error(it.name + ": content no longer matches the listed CRC-32");
      }
      if (!it.deflate) {
        if (got > 0 && !out(in_.data(), got)) return Error("receiver gone");
        written += got;
      } else {
        z_->next_in = reinterpret_cast<uint8_t*>(in_.data());
        z_->avail_in = static_cast<uint32_t>(got);
        z_->end_of_stream = last ? 1 : 0;
        while (true) {
          z_->next_out = reinterpret_cast<uint8_t*>(zout_.data());
          z_->avail_out = static_cast<uint32_t>(zout_.size());
          if (isal_deflate(z_.get()) != COMP_OK) return Error(it.name + ": compression failed");
          size_t n = zout_.size() - z_->avail_out;
          if (n > 0 && !out(zout_.data(), n)) return Error("receiver gone");
          written += n;
          if (last ? z_->internal_state.state == ZSTATE_END
                   : (z_->avail_in == 0 && z_->avail_out != 0))
            break;
        }
      }
      if (last) break;
    }
    return written;
  }

 private:
  std::vector<char> in_;
  std::vector<char> zout_;
  std::vector<uint8_t> levelBuf_;
  std::unique_ptr<isal_zstream> z_;
};

// Little-endian record builder.
class Rec {
 public:
  Rec& u16(uint16_t v) {
    b_.push_back(static_cast<char>(v & 0xFF));
    b_.push_back(static_cast<char>(v >> 8));
    return *this;
  }
  Rec& u32(uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xFFFF));
    return u16(static_cast<uint16_t>(v >> 16));
  }
  Rec& u64(uint64_t v) {
    u32(static_cast<uint32_t>(v & kMax32));
    return u32(static_cast<uint32_t>(v >> 32));
  }
  Rec& str(const std::string& s) {
    b_ += s;
    return *this;
  }
  const std::string& bytes() const { return b_; }

 private:
  std::string b_;
};

uint32_t cap32(uint64_t v, bool z64) { return z64 ? kMax32 : static_cast<uint32_t>(v); }

// Buffers output so the sink sees large writes.
class Out {
 public:
  Out(const ZipSink& sink, std::optional<uint64_t> limit) : sink_(sink), limit_(limit) {
    buf_.reserve(kOutBlock);
  }
  bool write(const char* p, size_t n) {
    if (limit_ && total_ + n > *limit_) {  // never send more than promised
      overLimit_ = true;
      return false;
    }
    total_ += n;
    if (buf_.size() + n > kOutBlock) {
      if (!flush()) return false;
      if (n >= kOutBlock) return sink_(p, n);
    }
    buf_.append(p, n);
    return true;
  }
  bool write(const std::string& s) { return write(s.data(), s.size()); }
  bool flush() {
    if (buf_.empty()) return true;
    bool ok = sink_(buf_.data(), buf_.size());
    buf_.clear();
    return ok;
  }
  uint64_t total() const { return total_; }
  bool overLimit() const { return overLimit_; }

 private:
  bool overLimit_ = false;
  const ZipSink& sink_;
  std::optional<uint64_t> limit_;
  std::string buf_;
  uint64_t total_ = 0;
};

struct Written {
  uint64_t csize, offset;
  uint16_t time, date;
};

}  // namespace

std::string DeflateSizeCache::key(const ZipItem& item) {
  return item.name + '\0' + std::to_string(item.size) + '\0' + std::to_string(item.crc);
}

std::optional<uint64_t> DeflateSizeCache::get(const ZipItem& item) const {
  std::string k = key(item);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sizes_.find(k);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

void DeflateSizeCache::put(const ZipItem& item, uint64_t compressedSize) {
  std::string k = key(item);
  std::lock_guard<std::mutex> lock(mu_);
  sizes_[std::move(k)] = compressedSize;
}

void DeflateSizeCache::erase(const ZipItem& item) {
  std::string k = key(item);
  std::lock_guard<std::mutex> lock(mu_);
  sizes_.erase(k);
}

size_t DeflateSizeCache::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sizes_.size();
}

bool worthDeflating(const char* sample, size_t size) {
  if (size < 64) return false;
  std::vector<uint8_t> out(size + size / 8 + 1024);
  std::vector<uint8_t> levelBuf(ISAL_DEF_LVL1_DEFAULT);
  auto z = std::make_unique<isal_zstream>();
  isal_deflate_stateless_init(z.get());
  z->level = kLevel;
  z->level_buf = levelBuf.data();
  z->level_buf_size = static_cast<uint32_t>(levelBuf.size());
  z->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(sample));
  z->avail_in = static_cast<uint32_t>(size);
  z->next_out = out.data();
  z->avail_out = static_cast<uint32_t>(out.size());
  z->end_of_stream = 1;
  if (isal_deflate_stateless(z.get()) != COMP_OK) return false;
  // Less than 10 % saved is not worth the client's and our CPU time.
  return z->total_out < size - size / 10;
}

std::optional<uint64_t> zipLength(const std::vector<ZipItem>& items, const DeflateSizeCache& cache,
                                  bool force) {
  uint64_t offset = 0, cd = 0;
  for (const ZipItem& it : items) {
    uint64_t csize = it.size;
    if (it.deflate) {
      auto c = cache.get(it);
      if (!c) return std::nullopt;
      csize = *c;
    }
    cd += centralHeaderSize(it, centralZip64(it.size, csize, offset, force));
    offset += localHeaderSize(it, force) + csize + descriptorSize(it, force);
  }
  uint64_t total = offset + cd + 22;
  if (endZip64(items.size(), cd, offset, force)) total += 56 + 20;
  return total;
}

Result<uint64_t> deflatedSize(const std::string& root, const ZipItem& item,
                              const std::function<bool()>& cancelled) {
  EntryReader reader;
  return reader.run(
      root, item, [](const char*, size_t) { return true; }, cancelled);
}

Error writeZip(const std::string& root, const std::vector<ZipItem>& items, const ZipSink& sink,
               const ZipOptions& opt, DeflateSizeCache* cache,
               std::optional<uint64_t> expectLength) {
  const bool force = opt.forceZip64;
  Out out(sink, expectLength);
  EntryReader reader;
  std::vector<Written> done;
  done.reserve(items.size());
  // A cached compressed size turned out wrong: forget this request's sizes so
  // the next response is streamed without a promised length.
  auto gone = [&] {
    if (!out.overLimit()) return Error("receiver gone");
    if (cache)
      for (const ZipItem& it : items) cache->erase(it);
    return Error("archive longer than the promised length");
  };

  for (const ZipItem& it : items) {
    Written w{};
    w.offset = out.total();
    dosTime(it.mtime, w.time, w.date);
    const bool z64 = localZip64(it, force);
    uint16_t flags = (it.deflate ? 0x0008 : 0) | (hasNonAscii(it.name) ? 0x0800 : 0);
    Rec h;
    h.u32(0x04034b50).u16(z64 ? 45 : 20).u16(flags).u16(it.deflate ? 8 : 0).u16(w.time).u16(w.date);
    if (it.deflate) {
      // Sizes follow in the data descriptor.
      h.u32(0).u32(z64 ? kMax32 : 0).u32(z64 ? kMax32 : 0);
    } else {
      h.u32(it.crc).u32(cap32(it.size, z64)).u32(cap32(it.size, z64));
    }
    h.u16(static_cast<uint16_t>(it.name.size())).u16(z64 ? 20 : 0).str(it.name);
    if (z64) h.u16(0x0001).u16(16).u64(it.deflate ? 0 : it.size).u64(it.deflate ? 0 : it.size);
    if (!out.write(h.bytes())) return gone();

    auto r = reader.run(
        root, it, [&](const char* p, size_t n) { return out.write(p, n); }, opt.cancelled);
    if (!r) {
      if (out.overLimit()) return gone();
      if (opt.onStale && r.error().text() != "receiver gone" && r.error().text() != "cancelled")
        opt.onStale(it.name);
      return r.error();
    }
    w.csize = *r;
    if (it.deflate) {
      if (cache) cache->put(it, w.csize);
      Rec d;
      d.u32(0x08074b50).u32(it.crc);
      if (z64)
        d.u64(w.csize).u64(it.size);
      else
        d.u32(static_cast<uint32_t>(w.csize)).u32(static_cast<uint32_t>(it.size));
      if (!out.write(d.bytes())) return gone();
    }
    done.push_back(w);
  }

  const uint64_t cdOffset = out.total();
  for (size_t i = 0; i < items.size(); i++) {
    const ZipItem& it = items[i];
    const Written& w = done[i];
    CentralFields f = centralZip64(it.size, w.csize, w.offset, force);
    bool anyZ64 = f.count() > 0 || localZip64(it, force);
    uint16_t flags = (it.deflate ? 0x0008 : 0) | (hasNonAscii(it.name) ? 0x0800 : 0);
    Rec c;
    c.u32(0x02014b50).u16((3 << 8) | 45).u16(anyZ64 ? 45 : 20).u16(flags);
    c.u16(it.deflate ? 8 : 0).u16(w.time).u16(w.date).u32(it.crc);
    c.u32(cap32(w.csize, f.csize)).u32(cap32(it.size, f.usize));
    c.u16(static_cast<uint16_t>(it.name.size())).u16(f.count() ? 4 + 8 * f.count() : 0);
    c.u16(0)
        .u16(0)
        .u16(0)
        .u32((it.executable ? 0100755u : 0100644u) << 16)
        .u32(cap32(w.offset, f.offset))
        .str(it.name);
    if (f.count()) {
      c.u16(0x0001).u16(static_cast<uint16_t>(8 * f.count()));
      if (f.usize) c.u64(it.size);
      if (f.csize) c.u64(w.csize);
      if (f.offset) c.u64(w.offset);
    }
    if (!out.write(c.bytes())) return gone();
  }
  const uint64_t cdSize = out.total() - cdOffset;
  const uint64_t n = items.size();
  const bool z64End = endZip64(n, cdSize, cdOffset, force);
  if (z64End) {
    uint64_t endOffset = out.total();
    Rec e;
    e.u32(0x06064b50).u64(44).u16((3 << 8) | 45).u16(45).u32(0).u32(0);
    e.u64(n).u64(n).u64(cdSize).u64(cdOffset);
    e.u32(0x07064b50).u32(0).u64(endOffset).u32(1);
    if (!out.write(e.bytes())) return gone();
  }
  Rec e;
  uint16_t n16 = (z64End && (force || n >= kMax16)) ? kMax16 : static_cast<uint16_t>(n);
  e.u32(0x06054b50).u16(0).u16(0).u16(n16).u16(n16);
  e.u32(z64End && (force || cdSize >= kMax32) ? kMax32 : static_cast<uint32_t>(cdSize));
  e.u32(z64End && (force || cdOffset >= kMax32) ? kMax32 : static_cast<uint32_t>(cdOffset));
  e.u16(0);
  if (!out.write(e.bytes())) return gone();
  if (expectLength && out.total() != *expectLength) {
    if (cache)
      for (const ZipItem& it : items) cache->erase(it);
    return Error("archive shorter than the promised length");
  }
  if (!out.flush()) return gone();
  return {};
}

}  // namespace vorn::server
