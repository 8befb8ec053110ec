// The content-defined chunker: its cuts are part of the store's format (the
// release tool and every launcher must cut alike), stay within their bounds,
// move only near an edit, and do not depend on how the bytes arrive.
#include "core/release/chunker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/release/sha256.h"

namespace vorn::release {
namespace {

std::vector<uint8_t> noise(size_t n, uint64_t seed) {
  std::vector<uint8_t> v(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (uint8_t& b : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = uint8_t(x >> 56);
  }
  return v;
}

// Cuts with the whole rest of the data in view.
std::vector<size_t> cutAll(const std::vector<uint8_t>& data) {
  std::vector<size_t> cuts;
  for (size_t pos = 0; pos < data.size();) {
    size_t len = nextChunkLength({data.data() + pos, data.size() - pos}, true);
    if (len == 0) break;  // the test then fails on the sum
    cuts.push_back(len);
    pos += len;
  }
  return cuts;
}

// Cuts as a reader that holds at most `window` bytes and gets them in
// pieces of `piece` bytes would: more bytes only when the chunker asks.
std::vector<size_t> cutStreaming(const std::vector<uint8_t>& data, size_t piece, size_t window) {
  std::vector<size_t> cuts;
  size_t start = 0, have = 0;  // held: data[start, have)
  while (start < data.size()) {
    bool atEnd = have == data.size();
    size_t len = nextChunkLength({data.data() + start, have - start}, atEnd);
    if (len == 0) {
      if (atEnd || have - start >= window) return {};  // asked for more than can come
      have = std::min({data.size(), have + piece, start + window});
      continue;
    }
    cuts.push_back(len);
    start += len;
  }
  return cuts;
}

std::vector<Sha256Digest> chunkDigests(const std::vector<uint8_t>& data) {
  std::vector<Sha256Digest> out;
  size_t pos = 0;
  for (size_t len : cutAll(data)) {
    out.push_back(*sha256({reinterpret_cast<const char*>(data.data() + pos), len}));
    pos += len;
  }
  return out;
}

TEST(Chunker, CutsArePinnedAndWithinBounds) {
  // Fixed input, fixed cuts: a change here breaks every store already made.
  auto data = noise(size_t{4} << 20, 1);
  std::vector<size_t> cuts = cutAll(data);
  std::vector<size_t> first(cuts.begin(), cuts.begin() + std::min<size_t>(cuts.size(), 6));
  EXPECT_EQ(first, (std::vector<size_t>{283846, 380298, 352242, 151207, 481253, 322091}));
  EXPECT_EQ(cutAll(data), cuts);

  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"noise", noise(size_t{24} << 20, 2)},
      {"zeros", std::vector<uint8_t>(size_t{5} << 20, 0)},
      {"short text", std::vector<uint8_t>(1000, 'a')},
      {"one byte over the max", noise(kChunkMax + 1, 3)},
  };
  for (const Case& c : cases) {
    std::vector<size_t> cs = cutAll(c.data);
    size_t total = 0;
    for (size_t i = 0; i < cs.size(); i++) {
      EXPECT_LE(cs[i], kChunkMax) << c.name;
      // Only the last chunk may be shorter than the minimum.
      if (i + 1 < cs.size()) {
        EXPECT_GE(cs[i], kChunkMin) << c.name << " chunk " << i;
      }
      total += cs[i];
    }
    EXPECT_EQ(total, c.data.size()) << c.name;
  }
  // Random content keeps chunks near the average.
  std::vector<size_t> big = cutAll(cases[0].data);
  double mean = double(cases[0].data.size()) / double(big.size());
  EXPECT_GT(mean, kChunkAverage * 0.7);
  EXPECT_LT(mean, kChunkAverage * 1.4);
}

TEST(Chunker, SmallInputsAndTheNeedForMore) {
  auto data = noise(kChunkMax, 4);
  std::span<const uint8_t> all(data);
  EXPECT_EQ(nextChunkLength(all.first(0), true), 0u);
  EXPECT_EQ(nextChunkLength(all.first(1), true), 1u);
  EXPECT_EQ(nextChunkLength(all.first(kChunkMin), true), kChunkMin);
  // Not at the end: too little to decide yet.
  EXPECT_EQ(nextChunkLength(all.first(10), false), 0u);
  EXPECT_EQ(nextChunkLength(all.first(kChunkMin), false), 0u);
  // A full window always decides.
  size_t len = nextChunkLength(all, false);
  EXPECT_GE(len, kChunkMin);
  EXPECT_LE(len, kChunkMax);
  EXPECT_EQ(nextChunkLength(all, true), len);
}

TEST(Chunker, StreamingInPiecesCutsAsAllAtOnce) {
  auto data = noise(size_t{5} << 20, 5);
  std::vector<size_t> whole = cutAll(data);
  for (size_t piece : {size_t{65537}, size_t{300000}, kChunkMax})
    EXPECT_EQ(cutStreaming(data, piece, kChunkMax), whole) << "pieces of " << piece;
  EXPECT_EQ(cutStreaming(data, size_t{1} << 20, 2 * kChunkMax), whole);
}

TEST(Chunker, AnEditMovesOnlyTheChunksNearIt) {
  auto old = noise(size_t{32} << 20, 6);
  std::vector<uint8_t> edited(old.begin(), old.begin() + (10 << 20));
  auto inserted = noise(200 << 10, 7);
  edited.insert(edited.end(), inserted.begin(), inserted.end());
  edited.insert(edited.end(), old.begin() + (10 << 20), old.begin() + (20 << 20));
  // 50 KiB deleted, then a few bytes changed further on.
  edited.insert(edited.end(), old.begin() + (20 << 20) + (50 << 10), old.end());
  edited[size_t{28} << 20] ^= 0x55;

  std::map<Sha256Digest, int> before;
  for (const Sha256Digest& d : chunkDigests(old)) before[d]++;
  std::vector<Sha256Digest> after = chunkDigests(edited);
  size_t kept = 0;
  for (const Sha256Digest& d : after) kept += before.count(d);
  // Three edits touch a few chunks each; ~128 chunks in all.
  EXPECT_GE(kept + 12, after.size()) << kept << " of " << after.size() << " chunks kept";
  EXPECT_LT(kept, after.size());
}

}  // namespace
}  // namespace vorn::release
