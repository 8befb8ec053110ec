// Reading a package front to back as it arrives.
#include "core/update/zip_stream.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/base/quote.h"
#include "core/update/crc32.h"
#include "core/update/inflate.h"
#include "core/update/zip_format.h"

namespace vorn {

namespace {

using namespace zip;
constexpr size_t kOutSize = 256 * 1024;
// The end record is looked for in the archive's last 22 bytes plus the
// longest comment; those bytes may lie before the central directory.
constexpr size_t kLookBack = kEndSize + 0xffff;
// The central directory and end records are held in memory: ten times the
// largest real package's directory.
constexpr size_t kMaxTail = size_t{512} << 20;
// A zip64 data descriptor with its signature.
constexpr size_t kMaxDescriptor = 24;
// Bytes the decompressor may read ahead of the end of Deflate data (its bit
// buffer and its buffer for short input), with room to spare.
constexpr uint64_t kMaxOverRead = 1024;

std::string num(uint64_t v) { return std::to_string(v); }

}  // namespace

ZipStream::ZipStream(Sink& sink) : sink_(sink) {}
ZipStream::~ZipStream() = default;

Error ZipStream::fail(Error e) {
  state_ = State::failed;
  error_ = e;
  return e;
}

void ZipStream::keep(const unsigned char* p, size_t n) {
  // Only the last bytes are ever looked at again; a large piece replaces them.
  if (n >= kLookBack) {
    before_.assign(reinterpret_cast<const char*>(p + n - kLookBack), kLookBack);
    return;
  }
  before_.append(reinterpret_cast<const char*>(p), n);
  if (before_.size() > 2 * kLookBack) before_.erase(0, before_.size() - kLookBack);
}

bool ZipStream::gather(const unsigned char*& p, size_t& n, size_t want) {
  if (head_.size() < want) {
    const size_t take = std::min(n, want - head_.size());
    head_.append(reinterpret_cast<const char*>(p), take);
    // A signature is kept once it is known to begin an entry.
    if (state_ != State::signature) keep(p, take);
    p += take;
    n -= take;
    offset_ += take;
  }
  return head_.size() >= want;
}

Error ZipStream::feed(const unsigned char* p, size_t n) {
  if (state_ == State::failed) return error_;
  while (n > 0) {
    if (state_ == State::tail) {
      if (n > kMaxTail - tail_.size()) return fail(Error("zip: central directory too large"));
      tail_.append(reinterpret_cast<const char*>(p), n);
      offset_ += n;
      return {};
    }
    if (Error e = step(p, n)) return fail(std::move(e));
  }
  return {};
}

Error ZipStream::step(const unsigned char*& p, size_t& n) {
  auto h = [&] { return reinterpret_cast<const unsigned char*>(head_.data()); };
  switch (state_) {
    case State::signature: {
      if (!gather(p, n, 4)) return {};
      const uint32_t sig = le32(h());
      if (sig == kLocalSig) {
        keep(h(), 4);
        entry_ = StreamEntry{};
        entry_.headerOffset = offset_ - 4;
        state_ = State::local;
        return {};
      }
      if (sig == kCentralSig || sig == kEndSig || sig == kEnd64Sig) {
        tailStart_ = offset_ - 4;
        tail_ = head_;
        head_.clear();
        state_ = State::tail;
        return {};
      }
      return Error("zip: no entry header at byte " + num(offset_ - 4));
    }
    case State::local: {
      if (!gather(p, n, kLocalSize)) return {};
      const uint16_t flags = le16(h() + 6);
      if (flags & kFlagEncrypted) return Error("zip: encrypted entries are not supported");
      entry_.method = le16(h() + 8);
      if (entry_.method != kMethodStored && entry_.method != kMethodDeflate)
        return Error("zip: unsupported compression method " + num(entry_.method) +
                     " (only stored and Deflate)");
      entry_.descriptor = (flags & kFlagDescriptor) != 0;
      entry_.crc = le32(h() + 14);
      entry_.compressedSize = le32(h() + 18);
      entry_.size = le32(h() + 22);
      nameLen_ = le16(h() + 26);
      extraLen_ = le16(h() + 28);
      head_.clear();
      state_ = State::names;
      return {};
    }
    case State::names: {
      if (!gather(p, n, nameLen_ + extraLen_)) return {};
      entry_.name = head_.substr(0, nameLen_);
      // Zip64: both sizes in the extra field, in the order size, compressed size.
      zip64_ = false;
      const unsigned char* x = h() + nameLen_;
      const unsigned char* xEnd = x + extraLen_;
      while (xEnd - x >= 4) {
        const uint16_t id = le16(x), len = le16(x + 2);
        if (static_cast<size_t>(xEnd - x - 4) < len) break;
        if (id == kZip64ExtraId) {
          zip64_ = true;
          if (len >= 8 && entry_.size == 0xffffffff) entry_.size = le64(x + 4);
          if (len >= 16 && entry_.compressedSize == 0xffffffff)
            entry_.compressedSize = le64(x + 12);
          break;
        }
        x += 4 + len;
      }
      if (entry_.size == 0xffffffff || entry_.compressedSize == 0xffffffff)
        return Error("zip: " + quoteText(entry_.name) + ": sizes missing from its zip64 field");
      head_.clear();
      return startEntry();
    }
    case State::data:
      return dataStep(p, n);
    case State::descriptor: {
      if (!gather(p, n, 4)) return {};
      const size_t sig = le32(h()) == kDescriptorSig ? 4 : 0;
      if (!gather(p, n, sig + (zip64_ ? 20 : 12))) return {};
      const unsigned char* d = h() + sig;
      const uint32_t crc = le32(d);
      const uint64_t comp = zip64_ ? le64(d + 4) : le32(d + 4);
      const uint64_t size = zip64_ ? le64(d + 12) : le32(d + 8);
      head_.clear();
      return endEntry(crc, comp, size);
    }
    case State::search: {
      if (!gather(p, n, kMaxDescriptor)) return {};
      return findDescriptor();
    }
    case State::tail:
    case State::failed:
      break;
  }
  return {};
}

Error ZipStream::findDescriptor() {
  // before_ ends at offset_; the Deflate data ended, by the decompressor's
  // count, head_.size() bytes before that, and really up to kMaxOverRead
  // bytes earlier still.
  const auto* b = reinterpret_cast<const unsigned char*>(before_.data());
  const uint64_t heldStart = offset_ - before_.size();
  const uint64_t claimed = offset_ - head_.size();
  const size_t fields = zip64_ ? 20 : 12;
  const uint64_t most = std::min<uint64_t>({consumed_, kMaxOverRead, claimed - heldStart});
  for (uint64_t back = 0; back <= most; back++) {
    const uint64_t at = claimed - back;
    for (size_t sig : {size_t{4}, size_t{0}}) {
      if (offset_ - at < sig + fields) continue;
      const unsigned char* d = b + (at - heldStart);
      if (sig && le32(d) != kDescriptorSig) continue;
      d += sig;
      const uint32_t crc = le32(d);
      const uint64_t comp = zip64_ ? le64(d + 4) : le32(d + 4);
      const uint64_t size = zip64_ ? le64(d + 12) : le32(d + 8);
      if (crc != crc_ || comp != consumed_ - back || size != produced_) continue;
      // Found: the bytes after the descriptor are read again as what follows.
      const size_t end = static_cast<size_t>(at + sig + fields - heldStart);
      std::string again = before_.substr(end);
      before_.resize(end);
      offset_ -= again.size();
      consumed_ -= back;
      head_.clear();
      if (Error e = endEntry(crc, comp, size)) return e;
      const auto* p = reinterpret_cast<const unsigned char*>(again.data());
      size_t n = again.size();
      while (n > 0 && state_ != State::tail) {
        if (Error e = step(p, n)) return e;
      }
      if (n > 0) {
        tail_.append(reinterpret_cast<const char*>(p), n);
        offset_ += n;
      }
      return {};
    }
  }
  return Error("zip: " + quoteText(entry_.name) + ": no data descriptor agrees with its content");
}

Error ZipStream::startEntry() {
  entry_.isDir = !entry_.name.empty() && entry_.name.back() == '/';
  // Writers that follow the data with a descriptor leave the header's sizes
  // at 0; some fill them in all the same, and then both must agree.
  const bool headerSizes =
      !entry_.descriptor || entry_.size != 0 || entry_.compressedSize != 0;
  auto want = sink_.begin(entry_);
  if (!want) return want.error();
  limit_ = headerSizes ? std::optional<uint64_t>(entry_.size) : *want;
  produced_ = 0;
  consumed_ = 0;
  crc_ = 0;
  if (entry_.method == kMethodStored) {
    // Nothing but a known size ends stored data.
    if (!limit_)
      return Error("zip: " + quoteText(entry_.name) +
                   ": stored with a data descriptor, of no known size");
    if (headerSizes && entry_.compressedSize != entry_.size)
      return Error("zip: " + quoteText(entry_.name) + ": stored entry of two sizes");
    left_ = *limit_;
    compLeft_.reset();
    state_ = State::data;
    if (left_ == 0) return dataEnd();
    return {};
  }
  if (!inflater_) inflater_ = newInflater();
  if (!out_) out_.reset(new unsigned char[kOutSize]);
  inflater_->reset();
  compLeft_ = headerSizes ? std::optional<uint64_t>(entry_.compressedSize) : std::nullopt;
  state_ = State::data;
  return {};
}

Error ZipStream::dataStep(const unsigned char*& p, size_t& n) {
  if (entry_.method == kMethodStored) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, left_));
    crc_ = crc32Update(crc_, p, take);
    if (Error e = sink_.data(p, take)) return e;
    keep(p, take);
    p += take;
    n -= take;
    offset_ += take;
    left_ -= take;
    consumed_ += take;
    produced_ += take;
    if (left_ == 0) return dataEnd();
    return {};
  }
  // With all its compressed bytes taken, the decompressor may still owe
  // output (its buffer filled as it took the last ones): it gives it on a
  // call without input.
  size_t avail = n;
  if (compLeft_) avail = static_cast<size_t>(std::min<uint64_t>(avail, *compLeft_));
  auto st = inflater_->inflate(p, avail, out_.get(), kOutSize);
  if (!st) return Error("zip: " + st.error().text());
  keep(p, st->consumed);
  p += st->consumed;
  n -= st->consumed;
  offset_ += st->consumed;
  consumed_ += st->consumed;
  if (compLeft_) *compLeft_ -= st->consumed;
  if (limit_ && st->produced > *limit_ - produced_)
    return Error("zip: entry is larger than its stated size of " + num(*limit_) + " bytes");
  if (st->produced > 0) {
    if (Error e = sink_.data(out_.get(), st->produced)) return e;
    produced_ += st->produced;
  }
  if (st->finished) {
    crc_ = inflater_->crc();
    if (entry_.descriptor && !compLeft_) {
      // The decompressor may have taken a few bytes past the end of the
      // Deflate data; the descriptor that follows tells where it ended.
      state_ = State::search;
      return {};
    }
    return dataEnd();
  }
  if (st->consumed == 0 && st->produced == 0)
    return Error(compLeft_ && *compLeft_ == 0 ? "zip: unexpected end of Deflate data"
                                              : "zip: invalid Deflate data (no progress)");
  return {};
}

Error ZipStream::dataEnd() {
  if (entry_.descriptor) {
    state_ = State::descriptor;
    return {};
  }
  return endEntry(entry_.crc, entry_.compressedSize, entry_.size);
}

Error ZipStream::endEntry(uint32_t crc, uint64_t comp, uint64_t size) {
  const std::string name = quoteText(entry_.name);
  const char* says = entry_.descriptor ? "its data descriptor says " : "its header says ";
  if (produced_ != size)
    return Error("zip: " + name + ": " + num(produced_) + " bytes, " + says + num(size));
  if (consumed_ != comp)
    return Error("zip: " + name + ": " + num(consumed_) + " compressed bytes, " + says + num(comp));
  // A CRC-32 of 0 in the archive is not compared (the request's is, later),
  // as when the package is read from its directory.
  if (crc != 0 && crc != crc_) return Error("zip: " + name + ": checksum error, " + says + "otherwise");
  if (entry_.descriptor && entry_.crc != 0 && entry_.crc != crc_)
    return Error("zip: " + name + ": checksum error, its header says otherwise");
  if (entry_.descriptor && limit_ && produced_ != *limit_)
    return Error("zip: " + name + ": " + num(produced_) + " bytes, " + num(*limit_) + " expected");
  if (entry_.descriptor && (entry_.size != 0 || entry_.compressedSize != 0) &&
      (entry_.size != size || entry_.compressedSize != comp))
    return Error("zip: " + name + ": its header and data descriptor disagree");
  if (Error e = sink_.end(entry_, crc_)) return e;
  seen_.push_back({entry_, crc_, produced_, consumed_});
  state_ = State::signature;
  return {};
}

Result<std::vector<ZipEntry>> ZipStream::finish() {
  if (state_ == State::failed) return error_;
  // An entry whose descriptor arrived whole right before the cut is whole.
  if (state_ == State::search) {
    if (Error e = findDescriptor()) return fail(Error("zip: package cut short inside an entry"));
  }
  if (state_ != State::tail) {
    const bool between = state_ == State::signature && head_.empty();
    return fail(Error(between ? "zip: package ended before its central directory"
                              : "zip: package cut short inside an entry"));
  }
  const std::string held = before_.substr(before_.size() - std::min(before_.size(), kLookBack)) + tail_;
  const uint64_t heldStart = tailStart_ - (held.size() - tail_.size());
  const uint64_t total = tailStart_ + tail_.size();
  auto read = [&](uint64_t off, void* out, size_t size, int& err) {
    err = 0;
    if (size == 0) return true;
    if (off < heldStart || off - heldStart > held.size() || size > held.size() - (off - heldStart))
      return false;
    std::memcpy(out, held.data() + (off - heldStart), size);
    return true;
  };
  auto dir = ZipReader::readDirectory(total, read, "package");
  if (!dir) return fail(dir.error());

  if (dir->entries.size() != seen_.size())
    return fail(Error("zip: the central directory lists " + num(dir->entries.size()) +
                      " entries, " + num(seen_.size()) + " arrived"));
  if (!seen_.empty() && dir->offset != tailStart_)
    return fail(Error("zip: the central directory does not follow the last entry"));
  std::unordered_map<uint64_t, size_t> at;
  for (size_t i = 0; i < seen_.size(); i++) at.emplace(seen_[i].entry.headerOffset, i);
  std::vector<bool> listed(seen_.size(), false);
  for (const ZipEntry& e : dir->entries) {
    auto it = at.find(e.headerOffset);
    if (it == at.end() || listed[it->second])
      return fail(Error("zip: the central directory lists " + quoteText(e.name) +
                        " where no entry arrived"));
    listed[it->second] = true;
    const Seen& s = seen_[it->second];
    if (e.name != s.entry.name || e.method != s.entry.method || e.size != s.size ||
        e.compressedSize != s.compressed || (e.crc != 0 && e.crc != s.crc) ||
        e.isDir != s.entry.isDir)
      return fail(Error("zip: the central directory disagrees with entry " + quoteText(s.entry.name)));
  }
  return std::move(dir->entries);
}

}  // namespace vorn
