// The parts of SHA-256 every system shares: the one-shot call and hex text.
#include "core/release/sha256.h"

namespace vorn::release {

Result<Sha256Digest> sha256(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.finish();
}

std::string toHex(const Sha256Digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out(kSha256Size * 2, '0');
  for (size_t i = 0; i < kSha256Size; i++) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  return out;
}

std::optional<Sha256Digest> sha256FromHex(std::string_view hex) {
  if (hex.size() != kSha256Size * 2) return std::nullopt;
  // A manifest holds one digest per file: a table rather than branches.
  static const std::array<int8_t, 256> nibble = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int c = '0'; c <= '9'; c++) t[size_t(c)] = int8_t(c - '0');
    for (int c = 'a'; c <= 'f'; c++) t[size_t(c)] = int8_t(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; c++) t[size_t(c)] = int8_t(c - 'A' + 10);
    return t;
  }();
  Sha256Digest d{};
  int bad = 0;
  for (size_t i = 0; i < kSha256Size; i++) {
    int hi = nibble[static_cast<unsigned char>(hex[2 * i])];
    int lo = nibble[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    d[i] = static_cast<uint8_t>((hi & 15) << 4 | (lo & 15));
  }
  if (bad < 0) return std::nullopt;
  return d;
}

}  // namespace vorn::release
