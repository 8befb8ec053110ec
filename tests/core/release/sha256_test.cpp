// SHA-256 against the published test vectors, fed whole and in pieces.
#include "core/release/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::release {
namespace {

TEST(Sha256, KnownVectorsWholeAndInPieces) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    auto whole = sha256(c.input);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(toHex(*whole), c.hex);
    // Pieces of awkward sizes, as a file arrives from the network.
    Sha256 h;
    size_t step = 1;
    for (size_t pos = 0; pos < c.input.size(); pos += step, step = step * 3 % 65521 + 1)
      h.update(c.input.data() + pos, std::min(step, c.input.size() - pos));
    auto pieces = h.finish();
    ASSERT_TRUE(pieces);
    EXPECT_EQ(toHex(*pieces), c.hex);
    // finish() starts over: the same hasher gives the empty digest next.
    auto again = h.finish();
    ASSERT_TRUE(again);
    EXPECT_EQ(toHex(*again), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
}

TEST(Sha256, HexTextBothWays) {
  auto d = sha256("abc");
  ASSERT_TRUE(d);
  std::string hex = toHex(*d);
  EXPECT_EQ(sha256FromHex(hex), *d);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(sha256FromHex(upper), *d);
  for (std::string bad : {std::string(), hex.substr(1), hex + "0", "g" + hex.substr(1),
                          " " + hex.substr(1), hex.substr(0, 63) + "\n"})
    EXPECT_FALSE(sha256FromHex(bad)) << bad;
}

}  // namespace
}  // namespace vorn::release
