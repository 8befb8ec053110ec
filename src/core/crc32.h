// CRC-32 (IEEE 802.3, the zip/gzip polynomial). Chains like zlib's crc32:
// start at 0 and feed each block with the previous result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

}  // namespace vorn
