// CRC-32 (IEEE 802.3, the zip/gzip polynomial). Chains like zlib's crc32:
// start at 0 and feed each block with the previous result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

// The CRC-32 of two pieces one after the other, from the CRC-32 of each and
// the length of the second, so that pieces of one file can be hashed apart.
uint32_t crc32Combine(uint32_t crcFirst, uint32_t crcSecond, uint64_t secondSize);

}  // namespace vorn
