// The web view run-time must be WebKitGTK 2.40 or newer for the page's CSS.
#include "platform/linux/shell/webkit_check.h"

#include <gtest/gtest.h>

namespace {

TEST(WebKitCheck, AcceptsOnly240AndNewer) {
  struct Case {
    unsigned major, minor, micro;
    bool ok;
  } cases[] = {
      {2, 40, 0, true},  {2, 50, 6, true}, {3, 0, 0, true},   {2, 100, 0, true},
      {2, 39, 9, false}, {2, 4, 0, false}, {1, 99, 0, false}, {0, 0, 0, false},
  };
  for (const Case& c : cases) {
    vorn::Error e = vorn::checkWebKitVersion(c.major, c.minor, c.micro);
    EXPECT_EQ(!e, c.ok) << c.major << "." << c.minor << "." << c.micro;
  }
  EXPECT_EQ(vorn::checkWebKitVersion(2, 38, 6).text(),
            "web view: WebKitGTK 2.40 or newer is required, found 2.38.6");
}

}  // namespace
