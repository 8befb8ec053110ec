// Reading a zip archive's central directory (zip64 included) and the stored
// bytes of each entry.
#include "core/update/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/os.h"
#include "core/update/zip_format.h"

namespace vorn {

namespace {

using namespace zip;
constexpr size_t kMaxComment = 0xffff;

// Host systems in the "version made by" field.
constexpr unsigned kHostDos = 0, kHostUnix = 3, kHostNtfs = 10, kHostMvs = 11, kHostVfat = 14,
                   kHostOsx = 19;

// Reads exactly size bytes at offset; a short read means the archive ends early.
bool readExactAt(int fd, uint64_t offset, void* buf, size_t size, int& err) {
  auto* p = static_cast<unsigned char*>(buf);
  while (size > 0) {
    ssize_t n = readAt(fd, p, size, static_cast<int64_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = 0;
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Directory by the host system's attributes: the MS-DOS directory bit for
// archives made on DOS/Windows file systems, the Unix file type otherwise.
bool attributesSayDirectory(unsigned host, uint32_t attr) {
  switch (host) {
    case kHostDos:
    case kHostNtfs:
    case kHostMvs:  // some writers put NTFS here
    case kHostVfat:
      return (attr & 0x10) != 0;
    case kHostUnix:
    case kHostOsx:
      return ((attr >> 16) & S_IFMT) == S_IFDIR;
    default:
      return false;
  }
}

Error zipFault(const std::string& path, const std::string& why) {
  return Error("zip " + path + ": " + why);
}

Error readFault(const std::string& path, int err) {
  return err ? pathError("read", path, err) : zipFault(path, "not a zip archive (cut short)");
}

// Where the central directory lies, as the end records say.
struct DirectoryPlace {
  uint64_t count = 0;   // entries
  uint64_t size = 0;    // bytes
  uint64_t offset = 0;  // of its first byte
  uint64_t limit = 0;   // the directory ends before this (an end record starts there)
  uint64_t endAt = 0;   // where the (32-bit) end record starts
};

// The end record, found from the file's end back through at most a 64 KiB
// comment.
Result<DirectoryPlace> findEndRecord(uint64_t fileSize, const ZipReader::ReadAt& read,
                                     const std::string& path) {
  if (fileSize < kEndSize) return zipFault(path, "not a zip archive");

  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndSize + kMaxComment));
  const uint64_t tailStart = fileSize - tailSize;
  std::vector<unsigned char> tail(tailSize);
  int err = 0;
  if (!read(tailStart, tail.data(), tailSize, err)) return readFault(path, err);
  size_t endPos = tailSize;
  for (size_t i = tailSize - kEndSize + 1; i-- > 0;) {
    if (le32(&tail[i]) == kEndSig && i + kEndSize + le16(&tail[i + 20]) <= tailSize) {
      endPos = i;
      break;
    }
  }
  if (endPos == tailSize) return zipFault(path, "not a zip archive");
  // An end record inside an earlier one's comment: two readers of the same
  // file could see two different archives.
  for (size_t i = endPos; i-- > 0;) {
    if (i + kEndSize <= tailSize && le32(&tail[i]) == kEndSig &&
        i + kEndSize + le16(&tail[i + 20]) >= endPos + kEndSize)
      return zipFault(path, "ambiguous archive (an end record lies in another's comment)");
  }
  const unsigned char* end = &tail[endPos];
  DirectoryPlace place;
  place.count = le16(end + 10);
  place.size = le32(end + 12);
  place.offset = le32(end + 16);
  place.endAt = tailStart + endPos;
  place.limit = place.endAt;
  return place;
}

// Zip64: a locator right before the end record points at the larger one,
// whose values replace the 32-bit ones.
Error readZip64End(DirectoryPlace& place, const ZipReader::ReadAt& read, const std::string& path) {
  if (place.limit < kLocatorSize) return {};
  unsigned char loc[kLocatorSize];
  int err = 0;
  if (!read(place.limit - kLocatorSize, loc, sizeof loc, err)) return readFault(path, err);
  if (le32(loc) != kLocator64Sig) return {};
  uint64_t end64 = le64(loc + 8);
  unsigned char rec[kEnd64Size];
  if (end64 > place.limit - kLocatorSize || place.limit - kLocatorSize - end64 < kEnd64Size)
    return zipFault(path, "damaged zip64 end record");
  if (!read(end64, rec, sizeof rec, err)) return readFault(path, err);
  if (le32(rec) != kEnd64Sig) return zipFault(path, "damaged zip64 end record");
  place.count = le64(rec + 32);
  place.size = le64(rec + 40);
  place.offset = le64(rec + 48);
  place.limit = end64;
  return {};
}

// The directory must fill the bytes before its end record exactly.
Error checkDirectoryPlace(DirectoryPlace& place, const std::string& path) {
  // Info-ZIP streaming zip64 output marks the offset as too large without
  // writing the zip64 records; the directory ends at the end record, so its
  // size places it.
  if (place.offset == 0xffffffff && place.limit == place.endAt && place.size <= place.limit)
    place.offset = place.limit - place.size;
  if (place.offset > place.limit || place.size > place.limit - place.offset)
    return zipFault(path, "damaged central directory");
  // Nothing may stand between the directory and its end record: bytes there
  // would be a part of the archive that no entry accounts for.
  if (place.offset + place.size != place.limit)
    return zipFault(path, "the central directory does not end at the end record");
  if (place.count > place.size / kCentralSize)
    return zipFault(path, "damaged central directory (entry count)");
  return {};
}

// Zip64 extra field: 64-bit values for each field that is all ones, in the
// order uncompressed size, compressed size, header offset. False when one of
// them stays missing.
bool takeZip64Values(ZipEntry& e, const unsigned char* x, size_t extraLen) {
  bool needSize = e.size == 0xffffffff, needComp = e.compressedSize == 0xffffffff,
       needOffset = e.headerOffset == 0xffffffff;
  const unsigned char* xEnd = x + extraLen;
  while ((needSize || needComp || needOffset) && xEnd - x >= 4) {
    uint16_t id = le16(x), len = le16(x + 2);
    if (static_cast<size_t>(xEnd - x - 4) < len) break;
    if (id == kZip64ExtraId) {
      const unsigned char* f = x + 4;
      const unsigned char* fEnd = f + len;
      auto take = [&](uint64_t& v, bool& need) {
        if (!need || fEnd - f < 8) return;
        v = le64(f);
        f += 8;
        need = false;
      };
      take(e.size, needSize);
      take(e.compressedSize, needComp);
      take(e.headerOffset, needOffset);
      break;
    }
    x += 4 + len;
  }
  return !(needSize || needComp || needOffset);
}

// The central directory's records, each checked to lie whole inside it; the
// count must account for every byte.
Result<std::vector<ZipEntry>> readCentralDirectory(const std::vector<unsigned char>& cd,
                                                   uint64_t count, const std::string& path) {
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  size_t pos = 0;
  for (uint64_t i = 0; i < count; i++) {
    auto damaged = [&] {
      return zipFault(path, "damaged central directory (entry " + std::to_string(i) + ")");
    };
    if (cd.size() - pos < kCentralSize) return damaged();
    const unsigned char* h = &cd[pos];
    if (le32(h) != kCentralSig) return damaged();
    const unsigned host = h[5];
    const uint16_t flags = le16(h + 8);
    const size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    if (cd.size() - pos - kCentralSize < nameLen + extraLen + commentLen) return damaged();

    ZipEntry e;
    e.method = le16(h + 10);
    e.crc = le32(h + 16);
    e.compressedSize = le32(h + 20);
    e.size = le32(h + 24);
    e.headerOffset = le32(h + 42);
    e.encrypted = (flags & 1) != 0;
    e.name.assign(reinterpret_cast<const char*>(h + kCentralSize), nameLen);
    if (!takeZip64Values(e, h + kCentralSize + nameLen, extraLen)) return damaged();

    const uint32_t attr = le32(h + 38);
    e.isDir = (!e.name.empty() && e.name.back() == '/') || attributesSayDirectory(host, attr);
    e.executable = (host == kHostUnix || host == kHostOsx) && S_ISREG((attr >> 16) & S_IFMT) &&
                   ((attr >> 16) & 0111) != 0;
    entries.push_back(std::move(e));
    pos += kCentralSize + nameLen + extraLen + commentLen;
  }
  // A directory with more records than the count (a 16-bit count wrapped
  // past 65535 without zip64, say) would lose the rest unseen.
  if (pos != cd.size())
    return zipFault(path, "entry count " + std::to_string(count) +
                              " disagrees with the central directory");
  return entries;
}

// Each entry owns the bytes from its local header to the next entry's header
// (or the central directory): entries that share or overlap bytes would
// unpack to far more than the archive holds. The limit of each entry, in the
// directory's order.
Result<std::vector<uint64_t>> entryLimits(const std::vector<ZipEntry>& entries, uint64_t cdOffset,
                                          const std::string& path) {
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return entries[a].headerOffset != entries[b].headerOffset
               ? entries[a].headerOffset < entries[b].headerOffset
               : a < b;
  });
  std::vector<uint64_t> limits(entries.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const ZipEntry& e = entries[order[k]];
    const uint64_t next = k + 1 < order.size() ? entries[order[k + 1]].headerOffset : cdOffset;
    // The header, with the name as the directory has it, and the data must
    // fit; the header's extra field is only known from the header itself
    // (openRaw checks the whole).
    const uint64_t header = kLocalSize + e.name.size();
    if (e.headerOffset > next || next - e.headerOffset < header ||
        next - e.headerOffset - header < e.compressedSize)
      return zipFault(path, "entries overlap (entry " + std::to_string(order[k]) + ")");
    limits[order[k]] = next;
  }
  return limits;
}

}  // namespace

Result<std::unique_ptr<ZipReader>> ZipReader::open(const std::string& path) {
  int raw = openFile(path, O_RDONLY);
  if (raw < 0) return pathError("open", path, errno);
  // Owns the descriptor from here on, so every way out closes it.
  std::unique_ptr<ZipReader> zip(new ZipReader(raw));
  const int fd = zip->fd_.get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return pathError("stat", path, errno);
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  auto read = [fd](uint64_t offset, void* buf, size_t size, int& err) {
    return readExactAt(fd, offset, buf, size, err);
  };
  auto dir = readDirectory(fileSize, read, path);
  if (!dir) return dir.error();
  zip->fileSize_ = fileSize;
  zip->entries_ = std::move(dir->entries);
  zip->limits_ = std::move(dir->limits);
  return zip;
}

Result<ZipReader::Directory> ZipReader::readDirectory(uint64_t fileSize, const ReadAt& read,
                                                      const std::string& path) {
  auto place = findEndRecord(fileSize, read, path);
  if (!place) return place.error();
  if (Error e = readZip64End(*place, read, path)) return e;
  if (Error e = checkDirectoryPlace(*place, path)) return e;

  std::vector<unsigned char> cd(static_cast<size_t>(place->size));
  int err = 0;
  if (!read(place->offset, cd.data(), cd.size(), err)) return readFault(path, err);
  auto entries = readCentralDirectory(cd, place->count, path);
  if (!entries) return entries.error();
  auto limits = entryLimits(*entries, place->offset, path);
  if (!limits) return limits.error();
  return Directory{std::move(*entries), std::move(*limits), place->offset};
}

Result<ZipReader::RawReader> ZipReader::openRaw(size_t index) const {
  const ZipEntry& e = entries_.at(index);
  unsigned char h[kLocalSize];
  int err = 0;
  if (e.headerOffset > fileSize_ || fileSize_ - e.headerOffset < kLocalSize ||
      !readExactAt(fd_.get(), e.headerOffset, h, sizeof h, err)) {
    if (err) return Error(std::string("zip: read: ") + std::strerror(err));
    return Error("zip: local file header lies outside the archive");
  }
  if (le32(h) != kLocalSig) return Error("zip: not a valid local file header");
  uint64_t data = e.headerOffset + kLocalSize + le16(h + 26) + le16(h + 28);
  if (data > fileSize_ || fileSize_ - data < e.compressedSize)
    return Error("zip: entry data lies outside the archive");
  if (data > limits_[index] || limits_[index] - data < e.compressedSize)
    return Error("zip: entry data overlaps the next entry");
  return RawReader(fd_.get(), data, e.compressedSize);
}

Result<size_t> ZipReader::RawReader::read(void* buf, size_t size) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
  if (want == 0) return size_t{0};
  for (;;) {
    ssize_t n = readAt(fd_, buf, want, static_cast<int64_t>(offset_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("zip: read: ") + std::strerror(errno));
    }
    if (n == 0) return Error("zip: entry data cut short");
    offset_ += static_cast<uint64_t>(n);
    left_ -= static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
}

}  // namespace vorn
