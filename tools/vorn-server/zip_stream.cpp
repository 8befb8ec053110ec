// Zip packages assembled while they are sent: header layout and sizes, zip64
// where needed, file bytes and the central directory.
#include "vorn-server/zip_stream.h"

#include <fcntl.h>
#include <isa-l.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vorn-server/compressed_cache.h"
#include "vorn-server/zip_records.h"

namespace vorn::server {
namespace {

// Presents a zip archive as a range of bytes that can be read piece by piece without ever being
// built whole. Building a Package first collects the compressed form of each entry to be deflated,
// then finish() settles which entries go out stored and layout() fixes the position of every
// record. After that read() maps a position to a local header, file data, a central record or the
// end records, and makes just that part. Data of stored entries must be read front to back,
// because one open descriptor and a running CRC-32 are shared between calls.
constexpr size_t kSendBlock = 256 * 1024;

// A null form means the entry goes out stored, so its size in the archive is the file's own.
uint64_t csizeOf(const ZipItem& it, const std::shared_ptr<const Compressed>& form) {
  return form ? form->size : it.size;
}

// Returns fewer than n bytes only at the end of the file, so callers detect truncation by
// comparing the count.
Result<size_t> preadAll(int fd, char* buf, size_t n, uint64_t at) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error("read: " + errnoText(errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

}  // namespace

// Opens first and then examines the descriptor, so the checks apply to the very file that will be
// read, even if the path is changed meanwhile. A link is accepted when its target lies under root.
// The caller owns the returned descriptor.
Result<int> openInside(const std::string& root, const std::string& name) {
  std::string path = root + "/" + name;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the file type is known only
  // afterwards.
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
    // The slash test keeps /srv/rel from matching /srv/rel2/a. It also means root must be a
    // resolved path without a trailing slash, or every file would be refused.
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

namespace {

constexpr size_t kEntropySample = 2048;

// Order-0 entropy of at most kEntropySample bytes in bits per byte (0 to 8),
// from their counts alone: log2(size) - sum(n log2 n) / size, with n log2 n
// from a table. Four tables of counts, so that a run of one byte value does
// not wait on one counter.
double byteEntropy(const uint8_t* data, size_t size) {
  // Built once, on first use. Entries 0 and 1 stay 0, which is the right value for both and avoids
  // log2(0).
  static const std::vector<double> nLog2n = [] {
    std::vector<double> t(kEntropySample + 1, 0.0);
    for (size_t n = 2; n <= kEntropySample; n++) t[n] = double(n) * std::log2(double(n));
    return t;
  }();
  size = std::min(size, kEntropySample);
  if (size == 0) return 0;
  // 16 bits are enough, as the sample is cut to 2048 bytes before counting.
  uint16_t counts[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    counts[0][data[i]]++;
    counts[1][data[i + 1]]++;
    counts[2][data[i + 2]]++;
    counts[3][data[i + 3]]++;
  }
  for (; i < size; i++) counts[0][data[i]]++;
  double sum = 0;
  for (int b = 0; b < 256; b++)
    sum += nLog2n[size_t(counts[0][b]) + counts[1][b] + counts[2][b] + counts[3][b]];
  // For 2048 bytes with each value occurring 8 times: log2(2048) = 11, the sum is 256 * 24 = 6144,
  // and 11 - 6144 / 2048 = 8 bits. With one value throughout, it is 11 - 11 = 0.
  return nLog2n[size] / double(size) - sum / double(size);
}

}  // namespace

bool worthDeflating(const char* sample, size_t size) {
  if (size < 64) return false;
  // Every file of a first scan passes here, and deflating a sample costs far
  // more than reading the file: the counts of the first 2 KiB settle the
  // clear cases. Below 6.5 bits a byte, Huffman coding alone saves over
  // 15 %; noise-like bytes (compressed media, archives) come near 8 bits.
  // Between the two, the sample is deflated.
  double bits = byteEntropy(reinterpret_cast<const uint8_t*>(sample), size);
  if (bits < 6.5) return true;
  if (bits > 7.85) return false;
  // Called for every file of every scan: the buffers are made once per
  // thread, not once per file (they are about 300 KiB together).
  constexpr size_t kMaxSample = 64 * 1024;
  size = std::min(size, kMaxSample);
  struct Buffers {
    std::vector<uint8_t> out = std::vector<uint8_t>(kMaxSample + kMaxSample / 8 + 1024);
    std::vector<uint8_t> level = std::vector<uint8_t>(ISAL_DEF_LVL1_DEFAULT);
    isal_zstream z{};
  };
  thread_local Buffers b;
  isal_zstream* z = &b.z;
  // Resets the reused stream, including its level and level buffer, so these have to be set again
  // after it.
  isal_deflate_stateless_init(z);
  z->level = 1;
  z->level_buf = b.level.data();
  z->level_buf_size = static_cast<uint32_t>(b.level.size());
  z->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(sample));
  z->avail_in = static_cast<uint32_t>(size);
  z->next_out = b.out.data();
  z->avail_out = static_cast<uint32_t>(b.out.size());
  z->end_of_stream = 1;
  // Failure, for example output that does not fit the buffer, counts as not worth compressing.
  if (isal_deflate_stateless(z) != COMP_OK) return false;
  // Less than 10 % saved is not worth the client's and our CPU time.
  return z->total_out < size - size / 10;
}

std::unique_ptr<Package> Package::start(const std::string& root, size_t count,
                                        ZipOptions options) {
  std::unique_ptr<Package> p(new Package());
  p->root_ = root;
  p->opt_ = std::move(options);
  p->forms_.resize(count);
  return p;
}

// Must run once every form is in place: it settles which entries are stored, and the layout
// depends on their sizes.
void Package::finish(std::shared_ptr<const std::vector<ZipItem>> items) {
  // Entries the cache could not keep compressed go out stored.
  std::shared_ptr<std::vector<ZipItem>> copy;
  for (size_t i = 0; i < forms_.size(); i++) {
    if (!forms_[i] || !forms_[i]->stored) continue;
    // The caller's list is shared and const, so it is copied at the first change and only then;
    // without a stored form the original is used as it is.
    if (!copy) copy = std::make_shared<std::vector<ZipItem>>(*items);
    (*copy)[i].deflate = false;
    // Without a form, csizeOf() gives the plain size and readData() reads the original file, in
    // step with the cleared deflate flag.
    forms_[i].reset();
  }
  items_ = copy ? std::shared_ptr<const std::vector<ZipItem>>(std::move(copy)) : std::move(items);
  layout();
}

Result<std::unique_ptr<Package>> Package::build(const std::string& root,
                                                std::shared_ptr<const std::vector<ZipItem>> items,
                                                CompressedCache& cache, ZipOptions options) {
  auto p = start(root, items->size(), std::move(options));
  for (size_t i = 0; i < items->size(); i++) {
    const ZipItem& it = (*items)[i];
    if (!it.deflate) continue;
    auto c = cache.obtain(root, it, p->opt_.cancelled);
    if (!c) {
      // A cancelled build says nothing about the file, so it is not reported as stale.
      if (p->opt_.onStale && !c.error().is(ErrorKind::canceled)) p->opt_.onStale(it.name);
      return c.error();
    }
    p->forms_[i] = *c;
  }
  p->finish(std::move(items));
  return p;
}

std::unique_ptr<Package> Package::buildIfReady(const std::string& root,
                                               std::shared_ptr<const std::vector<ZipItem>> items,
                                               CompressedCache& cache, ZipOptions options) {
  auto p = start(root, items->size(), std::move(options));
  for (size_t i = 0; i < items->size(); i++) {
    if (!(*items)[i].deflate) continue;
    p->forms_[i] = cache.find((*items)[i]);
    // One missing form gives up the whole attempt; nothing is compressed here, so the caller can
    // fall back to build().
    if (!p->forms_[i]) return nullptr;
  }
  p->finish(std::move(items));
  return p;
}

Package::~Package() { closeCurrent(); }

void Package::closeCurrent() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // SIZE_MAX matches no entry, so the next read of file data opens its file afresh.
  fdItem_ = SIZE_MAX;
}

// Two stored entries with names of 5 and 10 bytes and sizes of 100 and 50: the first takes 30 + 5
// + 100 = 135 bytes, so the second starts at 135, and the directory at 135 + 30 + 10 + 50 = 225.
void Package::layout() {
  const auto& items = *items_;
  const bool force = opt_.forceZip64;
  offset_.resize(items.size());
  cdOffset_.resize(items.size());
  uint64_t pos = 0;
  for (size_t i = 0; i < items.size(); i++) {
    const ZipItem& it = items[i];
    uint64_t cs = csizeOf(it, forms_[i]);
    offset_[i] = pos;
    pos += localRecordSize(it, cs, force) + cs;
  }
  cdStart_ = pos;
  // A second pass, since a central record grows when its entry's offset needs zip64, and the
  // directory starts only after all the data.
  for (size_t i = 0; i < items.size(); i++) {
    const ZipItem& it = items[i];
    cdOffset_[i] = pos;
    pos += centralRecordSize(it, csizeOf(it, forms_[i]), offset_[i], force);
  }
  cdSize_ = pos - cdStart_;
  total_ = pos + endRecords(items.size(), cdStart_, cdSize_, force).size();
}

// Fills exactly n bytes or fails. The caller keeps rel + n within the entry's stored size, which
// the copy from memory below relies on.
Result<size_t> Package::readData(size_t i, uint64_t rel, char* buf, size_t n) {
  const ZipItem& it = (*items_)[i];
  const auto& form = forms_[i];
  if (form && form->bytes) {
    std::memcpy(buf, form->bytes->data() + rel, n);
    return n;
  }
  auto stale = [&](const std::string& why) {
    closeCurrent();
    if (opt_.onStale) opt_.onStale(it.name);
    return Error(it.name + ": " + why);
  };
  // The descriptor stays open across calls for one entry, so a large file is not reopened for
  // every block.
  if (fdItem_ != i) {
    closeCurrent();
    if (form) {
      int fd = ::open(form->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return pathError("open", form->path, errno);
      fd_ = fd;
    } else {
      auto fd = openInside(root_, it.name);
      if (!fd) {
        if (opt_.onStale) opt_.onStale(it.name);
        return fd.error();
      }
      fd_ = *fd;
      struct stat st {};
      if (fstat(fd_, &st) != 0 || uint64_t(st.st_size) != it.size)
        return stale("size changed since it was listed");
      // The running checksum starts over with each newly opened file; compressed forms do not use
      // it.
      hashed_ = 0;
      crc_ = 0;
    }
    fdItem_ = i;
  }
  if (form) {
    auto r = preadAll(fd_, buf, n, form->offset + rel);
    if (!r) return r.error();
    if (*r != n) return Error(form->path + ": compressed form cut short");
    return n;
  }
  // The CRC-32 can only be extended in order. A skipped or repeated block would make the final
  // comparison meaningless, so it is refused.
  if (rel != hashed_) return Error(it.name + ": read out of order");
  auto r = preadAll(fd_, buf, n, rel);
  if (!r) return Error::wrap(it.name + ": ", r.error());
  if (*r != n) return stale("file shrank since it was listed");
  crc_ = crc32_gzip_refl(crc_, reinterpret_cast<const unsigned char*>(buf), n);
  hashed_ += n;
  if (hashed_ == it.size) {
    // Checked before the last bytes go out, so a changed file never reaches
    // the client as a complete entry.
    char extra;
    // Asks for one byte past the listed end: getting it means the file grew after the size check
    // made at opening.
    auto more = preadAll(fd_, &extra, 1, it.size);
    if (!more || *more != 0) return stale("file grew since it was listed");
    if (crc_ != it.crc) return stale("content no longer matches the listed CRC-32");
    closeCurrent();
  }
  return n;
}

// Fills buf across record borders and returns less than max only at the end of the archive, 0 once
// pos is there. On an error, bytes already placed in buf by this call are not reported.
Result<size_t> Package::read(uint64_t pos, char* buf, size_t max) {
  size_t done = 0;
  const auto& items = *items_;
  while (done < max && pos < total_) {
    size_t room = max - done;
    size_t n = 0;
    if (pos < cdStart_) {
      // Finds the last entry starting at or before pos: with offsets 0 and 135, position 134 gives
      // entry 0 and 135 gives entry 1. Headers are never empty, so no two entries share an offset.
      size_t i = static_cast<size_t>(std::upper_bound(offset_.begin(), offset_.end(), pos) -
                                     offset_.begin()) -
                 1;
      const ZipItem& it = items[i];
      uint64_t cs = csizeOf(it, forms_[i]);
      uint64_t hsize = localRecordSize(it, cs, opt_.forceZip64);
      uint64_t rel = pos - offset_[i];
      if (rel < hsize) {
        // Rebuilt on each visit rather than stored; a header split over two calls is made twice,
        // with identical bytes.
        std::string h = localRecord(it, cs, opt_.forceZip64);
        n = static_cast<size_t>(std::min<uint64_t>(hsize - rel, room));
        std::memcpy(buf + done, h.data() + rel, n);
      } else {
        rel -= hsize;
        n = static_cast<size_t>(std::min<uint64_t>(cs - rel, room));
        auto r = readData(i, rel, buf + done, n);
        if (!r) return r.error();
      }
    } else if (pos < cdStart_ + cdSize_) {
      size_t i = static_cast<size_t>(std::upper_bound(cdOffset_.begin(), cdOffset_.end(), pos) -
                                     cdOffset_.begin()) -
                 1;
      std::string c =
          centralRecord(items[i], csizeOf(items[i], forms_[i]), offset_[i], opt_.forceZip64);
      uint64_t rel = pos - cdOffset_[i];
      n = static_cast<size_t>(std::min<uint64_t>(c.size() - rel, room));
      std::memcpy(buf + done, c.data() + rel, n);
    } else {
      std::string e = endRecords(items.size(), cdStart_, cdSize_, opt_.forceZip64);
      uint64_t rel = pos - cdStart_ - cdSize_;
      n = static_cast<size_t>(std::min<uint64_t>(e.size() - rel, room));
      std::memcpy(buf + done, e.data() + rel, n);
    }
    done += n;
    pos += n;
  }
  return done;
}

std::optional<uint64_t> zipLength(const std::vector<ZipItem>& items, CompressedCache& cache,
                                  bool forceZip64) {
  ZipOptions o;
  o.forceZip64 = forceZip64;
  // The root can stay empty because computing the layout opens no served file. Without all
  // compressed forms at hand the length is unknown, hence nullopt.
  auto p = Package::buildIfReady("", std::make_shared<const std::vector<ZipItem>>(items), cache, o);
  if (!p) return std::nullopt;
  return p->size();
}

Error writeZip(const std::string& root, const std::vector<ZipItem>& items, const ZipSink& sink,
               const ZipOptions& options, CompressedCache& cache) {
  auto p =
      Package::build(root, std::make_shared<const std::vector<ZipItem>>(items), cache, options);
  if (!p) return p.error();
  std::vector<char> buf(kSendBlock);
  uint64_t pos = 0;
  while (pos < (*p)->size()) {
    // Asked again before every block, so cancelling takes effect within one block during sending
    // as well as during the build.
    if (options.cancelled && options.cancelled()) return Error("cancelled", ErrorKind::canceled);
    auto r = (*p)->read(pos, buf.data(), buf.size());
    if (!r) return r.error();
    // A false return from the sink ends the transfer at once; what it was given before stays an
    // incomplete archive.
    if (!sink(buf.data(), *r)) return Error("receiver gone");
    pos += *r;
  }
  return {};
}

}  // namespace vorn::server
