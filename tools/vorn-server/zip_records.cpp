// Building the zip records of a package: local headers, central records and
// the end records with their zip64 forms.
#include "vorn-server/zip_records.h"

#include <ctime>

#include "core/update/zip_format.h"

namespace vorn::server {
namespace {

using namespace zip;

// Turns one entry's name, sizes, checksum and time into the bytes of its zip records, and tells
// the length of local and central records without building them. The size functions and the record
// builders take their zip64 decisions from the same helpers, so a length worked out earlier
// matches the bytes made later; changing one side alone would shift every offset after it. No
// state is kept between calls: equal arguments give equal bytes, so a caller may rebuild a record
// whenever it needs a piece of one.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFFu;

// The comparison is >= because 0xFFFFFFFF in a 32-bit field is itself the zip64 marker: a file of
// exactly 4294967295 bytes already needs the extra field.
bool localZip64(uint64_t usize, uint64_t csize, bool force) {
  return force || usize >= kMax32 || csize >= kMax32;
}

uint64_t localHeaderSize(const ZipItem& it, bool z64) {
  return kLocalSize + it.name.size() + (z64 ? 20 : 0);
}

struct CentralFields {
  bool usize, csize, offset;
  int count() const { return usize + csize + offset; }
};

// Decided per field, unlike the local header: a 10-byte file whose local header starts at 5 GiB
// gets only its offset widened, so its extra field is 4 + 8 = 12 bytes.
CentralFields centralZip64(uint64_t usize, uint64_t csize, uint64_t offset, bool force) {
  return {force || usize >= kMax32, force || csize >= kMax32, force || offset >= kMax32};
}

uint64_t centralHeaderSize(const ZipItem& it, const CentralFields& f) {
  return kCentralSize + it.name.size() + (f.count() ? 4 + 8 * f.count() : 0);
}

bool endZip64(uint64_t entries, uint64_t cdSize, uint64_t cdOffset, bool force) {
  return force || entries >= kMax16 || cdSize >= kMax32 || cdOffset >= kMax32;
}

// In UTC, so that servers in other time zones send the same bytes.
void dosTime(int64_t mtime, uint16_t& time, uint16_t& date) {
  time_t t = static_cast<time_t>(mtime);
  struct tm tm {};
  gmtime_r(&t, &tm);
  if (tm.tm_year < 80) {  // before 1980 cannot be written
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  // Seconds are stored halved, so odd ones round down: 13:45:31 gives 13 << 11 | 45 << 5 | 15 =
  // 28079.
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

bool hasNonAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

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
  std::string take() { return std::move(b_); }

 private:
  std::string b_;
};

// With z64 false the value must already be known to be below kMax32, or the cast would drop its
// high bits.
uint32_t cap32(uint64_t v, bool z64) { return z64 ? kMax32 : static_cast<uint32_t>(v); }

}  // namespace

uint64_t localRecordSize(const ZipItem& it, uint64_t csize, bool force) {
  return localHeaderSize(it, localZip64(it.size, csize, force));
}

uint64_t centralRecordSize(const ZipItem& it, uint64_t csize, uint64_t offset, bool force) {
  return centralHeaderSize(it, centralZip64(it.size, csize, offset, force));
}

std::string localRecord(const ZipItem& it, uint64_t cs, bool force) {
  const bool z64 = localZip64(it.size, cs, force);
  uint16_t time, date;
  dosTime(it.mtime, time, date);
  Rec h;
  h.u32(kLocalSig).u16(z64 ? 45 : 20).u16(hasNonAscii(it.name) ? kFlagUtf8 : 0);
  h.u16(it.deflate ? kMethodDeflate : kMethodStored).u16(time).u16(date).u32(it.crc);
  // One large size masks both fields, because the local zip64 extra has to carry both sizes. The
  // extra holds the full size first, the reverse of the order here.
  h.u32(cap32(cs, z64)).u32(cap32(it.size, z64));
  h.u16(static_cast<uint16_t>(it.name.size())).u16(z64 ? 20 : 0).str(it.name);
  if (z64) h.u16(kZip64ExtraId).u16(16).u64(it.size).u64(cs);
  return h.take();
}

std::string centralRecord(const ZipItem& it, uint64_t cs, uint64_t offset, bool force) {
  CentralFields f = centralZip64(it.size, cs, offset, force);
  bool anyZ64 = f.count() > 0 || localZip64(it.size, cs, force);
  uint16_t time, date;
  dosTime(it.mtime, time, date);
  Rec c;
  c.u32(kCentralSig).u16((3 << 8) | 45).u16(anyZ64 ? 45 : 20);
  c.u16(hasNonAscii(it.name) ? kFlagUtf8 : 0).u16(it.deflate ? kMethodDeflate : kMethodStored);
  c.u16(time).u16(date).u32(it.crc);
  c.u32(cap32(cs, f.csize)).u32(cap32(it.size, f.usize));
  c.u16(static_cast<uint16_t>(it.name.size())).u16(f.count() ? 4 + 8 * f.count() : 0);
  // Comment length, disk number and internal attributes are zero. The Unix mode sits in the upper
  // half of the external attributes, which readers interpret that way because the host byte
  // written above is 3.
  c.u16(0).u16(0).u16(0).u32((it.executable ? 0100755u : 0100644u) << 16);
  c.u32(cap32(offset, f.offset)).str(it.name);
  // Only masked fields appear here, in this fixed order; a reader works out which values are
  // present from the fields holding the marker.
  if (f.count()) {
    c.u16(kZip64ExtraId).u16(static_cast<uint16_t>(8 * f.count()));
    if (f.usize) c.u64(it.size);
    if (f.csize) c.u64(cs);
    if (f.offset) c.u64(offset);
  }
  return c.take();
}

std::string endRecords(uint64_t n, uint64_t cdStart, uint64_t cdSize, bool force) {
  const bool z64End = endZip64(n, cdSize, cdStart, force);
  Rec e;
  if (z64End) {
    uint64_t endOffset = cdStart + cdSize;
    // The record's own length field leaves out the signature and itself, 4 + 8 bytes, hence the
    // 12.
    e.u32(kEnd64Sig).u64(kEnd64Size - 12).u16((3 << 8) | 45).u16(45).u32(0).u32(0);
    e.u64(n).u64(n).u64(cdSize).u64(cdStart);
    e.u32(kLocator64Sig).u32(0).u64(endOffset).u32(1);
  }
  // Each classic field is masked on its own: 70000 entries with a small directory give 0xFFFF for
  // the counts but real values for size and offset.
  uint16_t n16 = (z64End && (force || n >= kMax16)) ? kMax16 : static_cast<uint16_t>(n);
  e.u32(kEndSig).u16(0).u16(0).u16(n16).u16(n16);
  e.u32(z64End && (force || cdSize >= kMax32) ? kMax32 : static_cast<uint32_t>(cdSize));
  e.u32(z64End && (force || cdStart >= kMax32) ? kMax32 : static_cast<uint32_t>(cdStart));
  e.u16(0);
  return e.take();
}

}  // namespace vorn::server
