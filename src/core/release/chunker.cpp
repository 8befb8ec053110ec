// The gear-hash chunker (after FastCDC): the hash takes one byte at a time,
// shifting the older ones out after 64 bytes, and a cut falls where its top
// bits are all zero. A harder mask before the average length and an easier
// one after it keep most chunks near the average.
#include "core/release/chunker.h"

#include <algorithm>
#include <array>

namespace vorn::release {
namespace {

// 256 fixed pseudo-random words (SplitMix64 from a fixed seed): part of the
// format, so computed the same way everywhere.
constexpr std::array<uint64_t, 256> makeGear() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x566f726e43444331ULL;  // "VornCDC1"
  for (uint64_t& word : table) {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    word = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<uint64_t, 256> kGear = makeGear();

constexpr uint64_t topBits(int bits) { return ~uint64_t{0} << (64 - bits); }
constexpr uint64_t kHardMask = topBits(19);
constexpr uint64_t kEasyMask = topBits(16);
// The hash sees the last 64 bytes; it starts that far before the first
// possible cut so that every cut depends on the content alone.
constexpr size_t kWindow = 64;

}  // namespace

size_t nextChunkLength(std::span<const uint8_t> data, bool atEnd) {
  const size_t n = data.size();
  if (n <= kChunkMin) return atEnd || n == kChunkMax ? n : 0;
  const uint8_t* d = data.data();
  const size_t limit = std::min(n, kChunkMax);
  uint64_t h = 0;
  size_t i = kChunkMin - kWindow;
  for (; i < kChunkMin; i++) h = (h << 1) + kGear[d[i]];
  if ((h & kHardMask) == 0) return kChunkMin;
  for (const size_t hardEnd = std::min(limit, kChunkAverage); i < hardEnd; i++) {
    h = (h << 1) + kGear[d[i]];
    if ((h & kHardMask) == 0) return i + 1;
  }
  for (; i < limit; i++) {
    h = (h << 1) + kGear[d[i]];
    if ((h & kEasyMask) == 0) return i + 1;
  }
  if (limit == kChunkMax) return kChunkMax;
  return atEnd ? n : 0;
}

}  // namespace vorn::release
