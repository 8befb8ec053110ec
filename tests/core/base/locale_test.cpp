// The launcher's texts and the keys it matches must not change with the
// process locale, which the desktop shell takes from the environment.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "core/info/content.h"
#include "core/update/download.h"
#include "core/info/info.h"
#include "core/update/protocol.h"
#include "core/app/settings.h"
#include "core/update/status.h"

namespace vorn {
namespace {

// Runs each test once per locale name given as the parameter.
class UnderLocale : public ::testing::TestWithParam<const char*> {
 protected:
  // A failed setlocale returns null and leaves the old locale in force. Without the assertion the
  // tests would then pass without having tried the locale at all.
  void SetUp() override {
    // locales-all (scripts/setup.sh) provides them.
    ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr) << GetParam() << " is not installed";
  }
  // The locale belongs to the whole process, so it must be put back for the tests that follow.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// A comma locale would make printf write 1536 / 1024 as "1,5". Likewise 1e6 / 1024 is 976.56 and
// must read "976.6", and a comma in percent would make the status invalid JSON.
TEST_P(UnderLocale, PageTextsUseTheProtocolsOwnFormat) {
  EXPECT_EQ(humanBytes(1536), "1.5 KB");
  EXPECT_EQ(humanBytes(1023), "1023 B");
  EXPECT_EQ(humanBytes(int64_t{5} << 30), "5.0 GB");
  EXPECT_EQ(formatSpeed(2.5 * 1024 * 1024), "2.5 MB/s");
  Status s{"downloading", "m", 12.5, humanBytes(1234567), formatSpeed(1e6)};
  EXPECT_EQ(Json(s).dump(),
            R"({"stage":"downloading","message":"m","percent":12.5,"detail":"1.2 MB",)"
            R"("speed":"976.6 KB/s"})");
}

TEST_P(UnderLocale, KeysMatchWithoutRegardToCase) {
  auto doc =
      decodeRemoteInfo(R"({"NEWS":[{"TITLE":"I","DATE":"d","NEW":true,"URL":"HTTPS://I.EXAMPLE/"}],
    "BANNER":{"IMAGE":"HTTP://IMG.EXAMPLE/I.PNG","TITLE":"T","SUBTITLE":"S","URL":"https://b/"},
    "LINKS":{"guide":"HTTPS://GUIDE.EXAMPLE/"},"PLAYERS":7})");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->Players, 7);
  LauncherInfo info = defaultInfo();
  merge(info, *doc);
  ASSERT_EQ(info.News.size(), 1u);
  EXPECT_EQ(info.News[0], (NewsItem{"I", "d", true, "HTTPS://I.EXAMPLE/"}));
  EXPECT_EQ(info.Banner, (BannerInfo{"HTTP://IMG.EXAMPLE/I.PNG", "T", "S", "https://b/"}));
  EXPECT_EQ(info.Links["guide"], "HTTPS://GUIDE.EXAMPLE/");

  auto list = parseFileList(R"([[{"NAME":"I.TXT","SIZE":1,"HASH":2,"REPEAT":"YES"}]])");
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(*list, (FileList{{FileMetadata{"I.TXT", 1, 2, "YES"}}}));
  EXPECT_FALSE(decodeSettings(R"({"CLOSEONSTART":false})").CloseOnStart);
}

// A decimal comma and a dotless i in both; Windows names its locales its own way.
#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Locales, UnderLocale,
                         ::testing::Values("German_Germany.1252", "Turkish_Turkey.1254"));
#else
INSTANTIATE_TEST_SUITE_P(Locales, UnderLocale, ::testing::Values("de_DE.UTF-8", "tr_TR.UTF-8"));
#endif

}  // namespace
}  // namespace vorn
