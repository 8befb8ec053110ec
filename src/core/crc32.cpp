#include "core/crc32.h"

#include <isa-l.h>

namespace vorn {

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

}  // namespace vorn
