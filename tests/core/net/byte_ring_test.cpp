#include "core/net/byte_ring.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

namespace vorn {
namespace {

// Random pushes and pops of random sizes against a plain queue: the ring
// must hand back the same bytes in the same order across every wrap.
TEST(ByteRing, AgreesWithAQueueAcrossWraps) {
  constexpr size_t kCap = 37;  // odd, so pieces split at every offset
  ByteRing ring(kCap);
  std::deque<char> want;
  std::mt19937 rng(7);
  char next = 0;
  for (int step = 0; step < 20000; ++step) {
    size_t n = rng() % (kCap + 3);
    if (rng() % 2) {
      std::string in;
      for (size_t i = 0; i < n; ++i) in.push_back(next++);
      bool fits = n <= kCap - want.size();
      ASSERT_EQ(ring.push(in.data(), in.size()), fits) << step;
      if (fits)
        want.insert(want.end(), in.begin(), in.end());
      else
        next = static_cast<char>(next - n);  // refused whole: nothing was taken
    } else {
      std::string out(n, '\0');
      size_t got = ring.pop(out.data(), n);
      ASSERT_EQ(got, std::min(n, want.size())) << step;
      for (size_t i = 0; i < got; ++i) {
        ASSERT_EQ(out[i], want.front()) << step;
        want.pop_front();
      }
    }
    ASSERT_EQ(ring.size(), want.size());
    ASSERT_EQ(ring.room(), kCap - want.size());
  }
}

}  // namespace
}  // namespace vorn
