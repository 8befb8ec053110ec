// CRC-32 through the compression library, and the combination of the CRCs of
// two adjacent blocks.
#include "core/update/crc32.h"

#include <isa-l.h>

#include <array>

namespace vorn {

namespace {

constexpr uint32_t kPoly = 0xedb88320;  // reflected

// a * b modulo the polynomial, both reflected.
uint32_t multModP(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31, p = 0;
  for (;;) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = b & 1 ? (b >> 1) ^ kPoly : b >> 1;
  }
  return p;
}

// x^(2^k) modulo the polynomial for k = 0..63.
const std::array<uint32_t, 64>& powersOfX() {
  static const std::array<uint32_t, 64> table = [] {
    std::array<uint32_t, 64> t{};
    uint32_t p = 1u << 30;  // x^1
    for (auto& v : t) {
      v = p;
      p = multModP(p, p);
    }
    return t;
  }();
  return table;
}

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
  // isa-l's gzip-reflected CRC is the zip CRC-32 and chains the same way.
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // crc32_gzip_refl takes a 64-bit length, but keep blocks bounded anyway.
    size_t n = size > (1u << 30) ? (1u << 30) : size;
    crc = crc32_gzip_refl(crc, p, n);
    p += n;
    size -= n;
  }
  return crc;
}

uint32_t crc32Combine(uint32_t crcFirst, uint32_t crcSecond, uint64_t secondSize) {
  // Shifting the first CRC over secondSize zero bytes is a multiplication
  // by x^(8 * secondSize).
  const auto& powers = powersOfX();
  uint32_t shift = 1u << 31;  // x^0
  uint64_t n = secondSize;
  for (unsigned k = 3; n != 0; n >>= 1, k++) {
    if (n & 1) shift = multModP(powers[k & 63], shift);
  }
  return multModP(shift, crcFirst) ^ crcSecond;
}

}  // namespace vorn
