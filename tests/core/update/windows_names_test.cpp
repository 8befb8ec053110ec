// The Windows name rules, judged on every system; safe_join_test checks that
// only a Windows build applies them.
#include "core/update/windows_names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/quote.h"
#include "core/update/safe_join.h"

using namespace std::string_literals;

namespace vorn {
namespace {

// Names Windows stores as something else: a device, a stream, a trimmed name.
const std::string kWindowsRefused[] = {
    "CON", "con", "Con.txt", "PRN", "aux", "AUX.log.bak", "NUL", "nul.txt", "nul .txt",
    "COM1", "com9", "Com1.dat", "LPT1", "lpt1.txt", "LPT9.x", "COM0", "LPT0",
    "COM\xC2\xB9", "lpt\xC2\xB2.txt", "com\xC2\xB3", "CONIN$", "conout$", "CONOUT$.txt",
    "sub/COM1.log", "a/b/aux", "a\\nul\\b", "CON/x",
    "a.txt:stream", "sub/x:y", "ab:", "file::$DATA",
    "trail.", "trail ", "dir./x", "dir /x", "...",
    "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "a\tb", "a\x01" "b",
    "bad\xff", "bad\xc3", "\xed\xa0\x80surrogate", "\xc0\xafoverlong",
};

// Names that only look close to one of those.
const std::string kWindowsAccepted[] = {
    "CONSOLE", "con1", "COM10", "LPT", "COM", "comx", "auxiliary.txt", "nul_x", "xnul",
    "COM\xC2\xB4", "a.con", "data/CON_data/x", ".hidden", "..a/b..c", "a b", "a.b.c",
    "ข้อมูล/ไฟล์.txt", "CONIN", "CONOUT", "\xF0\x9F\x8E\xAE.png",
};

TEST(WindowsNames, RefusesDevicesStreamsAndTrimmedNames) {
  for (const auto& name : kWindowsRefused)
    EXPECT_TRUE(windowsRefusesPath(name)) << quoteText(name);
  for (const auto& name : kWindowsAccepted)
    EXPECT_FALSE(windowsRefusesPath(name)) << quoteText(name);
}

TEST(WindowsNames, SafeJoinAppliesThemOnWindowsOnly) {
  for (const auto& name : kWindowsRefused) {
    auto r = safeJoin("/game", name);
#ifdef _WIN32
    ASSERT_FALSE(r.ok()) << quoteText(name);
    EXPECT_EQ(r.error().text(), "unsafe file path: " + quoteText(name));
#else
    // Linux stores every one of these as an ordinary file.
    EXPECT_TRUE(r.ok()) << quoteText(name) << ": " << r.error().text();
#endif
  }
  for (const auto& name : kWindowsAccepted) EXPECT_TRUE(safeJoin("/game", name).ok()) << name;
}

FileList listOf(std::initializer_list<std::initializer_list<const char*>> groups) {
  FileList list;
  for (auto g : groups) {
    FileGroup group;
    for (const char* n : g) group.push_back({n, 1, 0, ""});
    list.push_back(group);
  }
  return list;
}

TEST(WindowsNames, CaseCollisionNamesBothEntries) {
  struct Case {
    FileList list;
    std::string first, second;
  };
  const Case collide[] = {
      {listOf({{"Data/a.txt", "data/A.txt"}}), "Data/a.txt", "data/A.txt"},
      {listOf({{"x", "Data\\A.txt"}, {"y", "data/a.TXT"}}), "Data\\A.txt", "data/a.TXT"},
      {listOf({{"a/./B", "x/../A/b"}}), "a/./B", "x/../A/b"},
      // Beyond ASCII: Greek, Cyrillic, Latin-1, the Kelvin sign.
      {listOf({{"\xCE\xA3.txt", "\xCF\x83.txt"}}), "\xCE\xA3.txt", "\xCF\x83.txt"},
      {listOf({{"\xD0\x94", "\xD0\xB4"}}), "\xD0\x94", "\xD0\xB4"},
      {listOf({{"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"}}), "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"},
      {listOf({{"\xE2\x84\xAA", "k"}}), "\xE2\x84\xAA", "k"},
  };
  for (const auto& c : collide) {
    Error e = findCaseCollision(c.list);
    ASSERT_TRUE(e) << c.first;
    EXPECT_EQ(e.text(), "check: names differ only in letter case: " + quoteText(c.first) +
                            " and " + quoteText(c.second));
  }
  const FileList apart[] = {
      listOf({{"a", "b", "ab", "a/b"}}),
      // One path spelled twice is one file on every system.
      listOf({{"a/b", "a\\b"}, {"a//b"}}),
      // ß has no simple folding to "ss"; Thai has no case.
      listOf({{"stra\xC3\x9F" "e", "strasse"}, {"ไฟล์", "ไฟล์2"}}),
      // Refused names are safeJoin's to report.
      listOf({{"../A", "../a"}}),
      {},
  };
  for (const auto& list : apart) EXPECT_FALSE(findCaseCollision(list)) << findCaseCollision(list).text();

#ifdef _WIN32
  EXPECT_TRUE(caseCollisionOnThisSystem(listOf({{"A", "a"}})));
#else
  EXPECT_FALSE(caseCollisionOnThisSystem(listOf({{"A", "a"}})));
#endif
}

}  // namespace
}  // namespace vorn
