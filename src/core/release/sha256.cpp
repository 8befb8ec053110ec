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
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest d{};
  for (size_t i = 0; i < kSha256Size; i++) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return d;
}

}  // namespace vorn::release
