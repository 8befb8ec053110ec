#include "core/base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trimWhiteSpace(" \t\r\n\v\f\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x"
                           "\u3000\u0085 \r"),
            "x");
  // Not white space: zero-width space, encoding mark, stray continuation byte.
  EXPECT_EQ(trimWhiteSpace("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
  EXPECT_EQ(trimWhiteSpace(" x\x85 "), "x\x85");
  EXPECT_EQ(trimWhiteSpace("\u3000"), "");
}

TEST(Text, NamesFoldCase) {
  struct Case {
    const char *a, *b;
    bool equal;
  };
  const Case cases[] = {
      {"OutputAPI", "outputapi", true},
      {"général", "GÉNÉRAL", true},
      {"ΟΔΟΣ", "οδος", true},
      {"k", "\u212A", true},  // Kelvin sign
      {"\u1E9E", "ß", true},
      {"ǅ", "ǆ", true},
      {"\u13A0", "\uAB70", true},
      {"Ǆ", "ǅ", true},
      {"ß", "SS", false},
      {"İ", "i", false},
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},
      {"Key", "Keys", false},
      {"\xC3", "\xC3\xA9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(equalsBySimpleFolding(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(Text, AsciiFoldingTouchesOnlyAsciiLetters) {
  struct Case {
    const char *a, *b;
    bool equal;
  };
  const Case cases[] = {
      {"YES", "yes", true},        {"yEs", "yes", true},  {"ye", "yes", false},
      {"yess", "yes", false},      {"y\xC5\xBFs", "yes", false},  // long s counts only in JSON keys
      {"\x7B", "\x5B", false},     // '{' and '[' differ by the case bit, yet are no letters
      {"\xC3\x89", "\xC3\xA9", false},  // É and é
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(startsWithIgnoringAsciiCase("HTTPS://x", "https://"));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("HTTP", "http://"));
  EXPECT_EQ(asciiLower("ÀBC-xyz"), "Àbc-xyz");
}

TEST(Text, Utf8LengthAgreesWithDecoding) {
  // Every one- and two-byte string: the length of the first sequence is the
  // decoder's when it is valid and 0 otherwise.
  for (unsigned v = 0; v < 0x10000; v++) {
    std::string s{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    Utf8Rune r = decodeUtf8(s, 0);
    ASSERT_EQ(utf8Length(s), r.valid ? r.len : 0) << std::hex << v;
  }
  struct Case {
    std::string text;
    std::size_t len;
  };
  const Case cases[] = {
      {"\xE0\xA0\x80", 3},     {"\xE0\x9F\xBF", 0},  // overlong
      {"\xED\x9F\xBF", 3},     {"\xED\xA0\x80", 0},  // surrogate
      {"\xF4\x8F\xBF\xBF", 4}, {"\xF4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"\xF0\x90\x80", 0},      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8Length(c.text), c.len) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace vorn
