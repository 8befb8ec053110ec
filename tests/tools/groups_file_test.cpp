/*
 * Runs tables of patterns and rule texts through the glob matcher and the rule parser, without
 * touching any files. The first test checks single patterns; the second parses one text and asks
 * the result where paths belong; the third feeds texts that must be refused and looks for a piece
 * of the message. The tests share no state, so a new case is one more row in a table.
 */
#include "vorn-server/groups_file.h"

#include <gtest/gtest.h>

namespace vorn::server {
namespace {

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"readme.txt", "readme.txt", true},
      {"*.txt", "readme.txt", true},
      {"*.txt", "docs/readme.txt", false},  // "*" stays within one element
      {"**/*.txt", "readme.txt", true},     // "**" may be no element at all
      {"**/*.txt", "a/b/c/readme.txt", true},
      {"data/**", "data/x", true},
      {"data/**", "data/a/b/c", true},
      {"data/**", "database/x", false},
      {"data/**/part?.dat", "data/maps/north/part1.dat", true},
      {"data/**/part?.dat", "data/maps/north/part10.dat", false},
      {"a/**/b/**/c", "a/x/b/y/z/c", true},
      {"a/**/b/**/c", "a/x/y/c", false},
      {"bin/*.dll", "bin/engine.dll", true},
      {"b*n/e*e.dll", "bin/engine.dll", true},
      {"**", "anything/at/all", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(globMatch(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
}

TEST(GroupRules, FirstMatchingRuleDecidesGroupAndRepeat) {
  auto r = GroupRules::parse(
      "\xEF\xBB\xBF# comment\n"
      "[core]\n"
      "no   dgVoodoo.conf\n"
      "skip **/*.log\n"
      "YES  *\n"
      "\n"
      "[data]\r\n"
      "no   data/Display/**\r\n"
      "yes  data/**\r\n");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->groupCount(), 2u);
  struct Case {
    const char* path;
    bool served;
    size_t group;
    bool repeat;
  } cases[] = {
      {"dgVoodoo.conf", true, 0, false},
      {"Ostrel.exe", true, 0, true},
      {"crash.log", false, 0, false},
      {"data/x/crash.log", false, 0, false},
      {"data/Display/OptionFile.bin", true, 1, false},
      {"data/maps/a.dat", true, 1, true},
      {"media/a.ogg", false, 0, false},  // no rule: not served
  };
  for (const auto& c : cases) {
    // A skipped path and one that no rule matches both come back empty, so group and repeat in
    // those rows are never compared.
    auto p = r->place(c.path);
    ASSERT_EQ(p.has_value(), c.served) << c.path;
    if (!p) continue;
    EXPECT_EQ(p->group, c.group) << c.path;
    EXPECT_EQ(p->repeat, c.repeat) << c.path;
  }
}

TEST(GroupRules, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[core\nyes *\n", "line 1"},   {"yes *\nmaybe x\n", "line 2: unknown rule \"maybe\""},
      {"yes\n", "line 1: expected"},  {"yes /etc/*\n", "relative"},
      {"yes data\\x\n", "use \"/\""}, {"# nothing\n", "no rules"},
  };
  for (const auto& c : cases) {
    auto r = GroupRules::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace vorn::server
