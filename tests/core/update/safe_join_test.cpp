/*
 * Checks how untrusted file names become paths: safeJoin either returns a path under the base
 * folder or an error whose text carries the name as quoteText writes it. Refused names must fail
 * with exactly that text, and accepted ones must come back with forward slashes and without empty
 * or dot segments. Since the refusal test builds its expected message with quoteText, the last
 * test checks quoteText separately against literal strings.
 */
#include "core/update/safe_join.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/quote.h"

using namespace std::string_literals;

namespace vorn {
namespace {

TEST(SafeJoin, RefusesNamesThatLeaveTheBase) {
  // The s suffix on the last name keeps the NUL and the y after it; a plain literal would convert
  // to just "x", a name with nothing to refuse.
  const std::string refused[] = {
      "",
      ".",
      "..",
      "./",
      "a/..",
      "..\\x",
      "../x",
      "a/../../x",
      "a\\..\\..\\x",
      "\\x",
      "/x",
      "//x",
      "C:x",
      "C:\\x",
      "c:/x",
      "C:",
      "\\\\host\\share\\x",
      "//host/share/x",
      "\\\\.\\C:\\x",
      "\\\\?\\C:\\x",
      "\\??\\C:\\x",
      "a/../C:x",
      "x\0y"s,
  };
  for (const auto& name : refused) {
    auto r = safeJoin("/game", name);
    ASSERT_FALSE(r.ok()) << quoteText(name) << " gave " << (r.ok() ? *r : "");
    EXPECT_EQ(r.error().text(), "unsafe file path: " + quoteText(name));
  }
}

TEST(SafeJoin, CleansAcceptedNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b", "/game/a/b"},
      {"a\\b", "/game/a/b"},
      {"a/./b", "/game/a/b"},
      {"a/../b", "/game/b"},
      {"a//b/", "/game/a/b"},
      {"a\\\\b\\", "/game/a/b"},
      {"data\\Display\\OptionFile.bin", "/game/data/Display/OptionFile.bin"},
      {"ข้อมูล/ไฟล์.txt", "/game/ข้อมูล/ไฟล์.txt"},
#ifndef _WIN32
      // Names Windows cannot store (a trailing dot, a stream colon) stay
      // allowed where the file system takes them.
      {"..a/b..", "/game/..a/b.."},
      {"a/C:x", "/game/a/C:x"},
#endif
  };
  for (const auto& [name, want] : cases) {
    auto r = safeJoin("/game", name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().text();
    EXPECT_EQ(*r, want) << name;
  }
  // A base that ends in a separator gets no second one.
  EXPECT_EQ(*safeJoin("/game/", "a"), "/game/a");
}

// Backslashes, quotes and control characters are escaped and printable UTF-8 stays readable. A
// byte that is not valid UTF-8 becomes \xff, while the valid but unprintable character U+0085 is
// written by code point.
TEST(SafeJoin, QuotesLikeAProgrammer) {
  EXPECT_EQ(quoteText("C:\\x"), "\"C:\\\\x\"");
  EXPECT_EQ(quoteText("a\"b\n\x01"), "\"a\\\"b\\n\\x01\"");
  EXPECT_EQ(quoteText("ไฟล์"), "\"ไฟล์\"");
  EXPECT_EQ(quoteText("\xff"), "\"\\xff\"");
  EXPECT_EQ(quoteText("\xc2\x85"), "\"\\u0085\"");
}

}  // namespace
}  // namespace vorn
