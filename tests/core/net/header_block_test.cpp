/*
 * Feeds one HeaderBlock a redirect's header lines and then the final answer's, checking the kind
 * returned for each line and, at the end, what the block still holds.
 */
#include "core/net/header_block.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using Line = HeaderBlock::Line;

TEST(HeaderBlock, ReadsLinesAndStartsOverAtEachStatusLine) {
  HeaderBlock b;
  struct Step {
    const char* line;
    Line kind;
  } steps[] = {
      {"HTTP/1.1 301 Moved Permanently\r\n", Line::status},
      {"LOCATION: /next\r\n", Line::field},
      {"\r\n", Line::end},
      {"HTTP/1.1 200 OK\r\n", Line::status},
      {"Content-Type :\t text/plain \r\n", Line::field},
      {"X-Empty:\r\n", Line::field},
      {"X-Url: http://a:1/b\n", Line::field},
      {"no colon here\r\n", Line::other},
      {"\n", Line::end},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(b.take(s.line), s.kind) << s.line;
    // Checked inside the loop because the next status line clears it; the upper-case name must
    // count too.
    if (std::string_view(s.line).starts_with("LOCATION")) {
      EXPECT_TRUE(b.hasLocation());
    }
  }
  // The redirect's fields and its Location were dropped with its block.
  EXPECT_EQ(b.statusLine(), "HTTP/1.1 200 OK");
  EXPECT_FALSE(b.hasLocation());
  // Blanks around name and value are trimmed, an empty value is kept, and only the first colon
  // splits, so the URL stays whole.
  HeaderFields want = {{"Content-Type", "text/plain"}, {"X-Empty", ""}, {"X-Url", "http://a:1/b"}};
  EXPECT_EQ(b.fields(), want);
}

}  // namespace
}  // namespace vorn
