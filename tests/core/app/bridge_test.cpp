/*
 * Checks dispatchCall, which takes an operation's name and its arguments as the text of a JSON
 * array, and gives back a BridgeReply. When ok is set, its json field holds the result as JSON;
 * otherwise the field holds plain error text. The calls go to a real App that is never started up
 * and has no shell, so the answers come from its initial state and no update runs.
 */
#include "core/app/bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/info/content.h"
#include "support/portable.h"

namespace vorn {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configDir = test::makeTempDir("vorn-bridge");
    ASSERT_FALSE(configDir.empty());
    test::setConfigHome(configDir);
    // Made after the config home is set, because the app settles its settings folder when it is
    // created.
    app = NewApp(Config{"http://127.0.0.1:9/download", appendPath(configDir, "game")});
  }
  void TearDown() override { std::filesystem::remove_all(std::filesystem::u8path(configDir)); }
  std::string configDir;
  AppPtr app;
};

TEST_F(BridgeTest, EveryOperationIsRoutable) {
  const std::vector<std::string>& names = bridgeOperations();
  ASSERT_FALSE(names.empty());
  // A set drops duplicates, so a smaller size means a repeated name.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
      << "an operation is listed twice";
  for (const auto& name : names) {
    // Three arguments make each operation fail on the count, so all of them can be tried without
    // taking effect. An unknown name would fail with a text lacking "got 3", which is how a
    // missing route shows. An operation that takes three arguments would need a longer array here.
    BridgeReply r = dispatchCall(*app, name, "[1,2,3]");  // too many for every operation
    EXPECT_FALSE(r.ok) << name;
    EXPECT_NE(r.json.find("got 3"), std::string::npos) << name << ": " << r.json;
  }
}

TEST_F(BridgeTest, RefusesBadCallsWithoutRunning) {
  // The rows cover the name, the array, the argument count and the argument type. Nothing is
  // converted: "1" and 1.5 are no integers, and 18446744073709551615 (2^64 - 1) is refused because
  // it does not fit a signed 64-bit integer, where a plain cast would turn it into -1.
  struct {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"Nope", "[]", R"(unknown operation "Nope")"},
      {"CurrentStatus", "{}", "CurrentStatus: arguments must be a JSON array"},
      {"CurrentStatus", "[", "CurrentStatus: arguments must be a JSON array"},
      {"SetCloseOnStart", "[]", "SetCloseOnStart: expected 1 argument, got 0"},
      {"SetCloseOnStart", R"(["false"])",
       "SetCloseOnStart: argument 1 must be a boolean, got string"},
      {"SetCloseOnStart", "[0]", "SetCloseOnStart: argument 1 must be a boolean, got number"},
      {"SetCloseOnStart", "[null]", "SetCloseOnStart: argument 1 must be a boolean, got null"},
      {"SetResolution", "[1.5]", "SetResolution: argument 1 must be an integer, got number"},
      {"SetResolution", R"(["1"])", "SetResolution: argument 1 must be an integer, got string"},
      {"SetResolution", "[18446744073709551615]",
       "SetResolution: argument 1 must be an integer, got number"},
      {"OpenURL", "[{}]", "OpenURL: argument 1 must be a string, got object"},
      {"OpenLink", "[[]]", "OpenLink: argument 1 must be a string, got array"},
      {"SetOutputAPI", "[true]", "SetOutputAPI: argument 1 must be a string, got boolean"},
      {"StartUpdate", "[true]", "StartUpdate: expected 0 arguments, got 1"},
  };
  for (const auto& c : cases) {
    BridgeReply r = dispatchCall(*app, c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << c.args;
    EXPECT_EQ(r.json, c.error);
  }
  // None of the refused SetCloseOnStart calls ran.
  EXPECT_TRUE(app->GetSettings().CloseOnStart);
  // Saving a setting is what creates this folder, so its absence shows that no refused call got as
  // far as a save. The rows with 0 and null matter most here, as a loose conversion would have
  // read them as false and stored that.
  EXPECT_FALSE(std::filesystem::exists(configDir + "/VornLauncher"));
}

TEST_F(BridgeTest, AnswersAreTheRecordsJson) {
  BridgeReply r = dispatchCall(*app, "CurrentStatus", "[]");
  ASSERT_TRUE(r.ok);
  // Compared as exact text, so the order of the keys and the form of the numbers (0, not 0.0) are
  // fixed too.
  EXPECT_EQ(
      r.json,
      R"({"stage":"connecting","message":"กำลังเชื่อมต่อเซิร์ฟเวอร์...","percent":0,"detail":"","speed":""})");
  r = dispatchCall(*app, "ServerStatus", "[]");
  EXPECT_EQ(r.json, R"({"state":"checking","players":-1})");
  r = dispatchCall(*app, "GetSettings", "[]");
  EXPECT_EQ(r.json, R"({"closeOnStart":true})");

  r = dispatchCall(*app, "GetLauncherInfo", "[]");
  ASSERT_TRUE(r.ok);
  auto info = nlohmann::json::parse(r.json);
  // Without startup no info is fetched, so these are the built-in defaults; changing the number of
  // default news items means changing this count.
  ASSERT_EQ(info["news"].size(), 5u);
  for (const auto& n : info["news"]) {
    for (const char* k : {"title", "date", "new", "url"}) EXPECT_TRUE(n.contains(k)) << k;
  }
  for (const char* k : {"image", "title", "subtitle", "url"}) {
    EXPECT_TRUE(info["banner"].contains(k)) << k;
  }
  EXPECT_EQ(info["banner"]["title"], "HALLOWEEN EVENT");
  for (const char* k : {"website", "fanpage", "guide", "contact", "news"}) {
    EXPECT_TRUE(info["links"].contains(k)) << k;
  }
  // An empty record still carries every key.
  EXPECT_EQ(Json(LauncherInfo{}).dump(),
            R"({"news":[],"banner":{"image":"","title":"","subtitle":"","url":""},"links":{}})");
}

TEST_F(BridgeTest, ErrorsRejectWithExactTextAndSuccessIsNull) {
  BridgeReply r = dispatchCall(*app, "SetCloseOnStart", "[false]");
  ASSERT_TRUE(r.ok) << r.json;
  // An operation with nothing to return still answers with valid JSON.
  EXPECT_EQ(r.json, "null");

  AppPtr noConfig = [] {
    test::WithoutConfigHome gone;
    return NewApp(Config{"http://x", "/g"});
  }();
  r = dispatchCall(*noConfig, "SetCloseOnStart", "[false]");
  EXPECT_FALSE(r.ok);
  // The operation's own error arrives unchanged, without the "SetCloseOnStart: " prefix that
  // argument errors carry.
  EXPECT_EQ(r.json, "file does not exist");
}

TEST_F(BridgeTest, InvalidUtf8InAnswersDoesNotThrow) {
  // The byte 0xFF never occurs in valid UTF-8, and the JSON library's dump() throws on such input
  // by default. The space after \xff is needed: the b of "byte" would otherwise be read as another
  // hex digit.
  Status s{"error", std::string("bad \xff byte"), 0, "", ""};
  app->emit(s);  // no shell yet: stored only
  BridgeReply r = dispatchCall(*app, "CurrentStatus", "[]");
  ASSERT_TRUE(r.ok);
  // Only the readable part is checked, which leaves open what stands in for the bad byte.
  EXPECT_NE(r.json.find("bad"), std::string::npos);
}

}  // namespace
}  // namespace vorn
