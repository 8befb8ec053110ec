/*
 * Checks how the closeOnStart setting is decoded, loaded, saved and located on disk. The fixture
 * gives each of its tests a fresh temporary folder and a settings path one level below it, where
 * nothing exists until the test writes or saves. Loading falls back to true for the unusable
 * inputs tried here, so a false result proves that a value was really read. Saving returns an
 * Error that is truthy on failure, which is why successful saves stand inside ASSERT_FALSE.
 */
#include "core/app/settings.h"
#include "support/portable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace vorn {
namespace {

class SettingsFile : public ::testing::Test {
 protected:
  // Only the names are set up. The VornLauncher folder stays absent, which lets the save test show
  // that saveSettings creates it.
  void SetUp() override {
    dir = test::makeTempDir("vorn-settings");
    path = dir + "/VornLauncher/settings.json";
  }
  void TearDown() override { fs::remove_all(dir); }
  // Binary mode keeps the bytes as given on Windows too, where text mode would turn "\n" into
  // "\r\n". The stream is a temporary, so the file is closed before the caller loads it.
  void write(const std::string& text) {
    fs::create_directories(dir + "/VornLauncher");
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison.
  std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string dir, path;
};

// Keys match in any case, but only a JSON boolean counts: the string "false", 0 and null all leave
// the default. A byte order mark or trailing text spoils the whole document, even though it holds
// a readable false.
TEST_F(SettingsFile, Decoding) {
  struct {
    const char* text;
    bool want;
  } cases[] = {
      {"{}", true},
      {R"({"closeOnStart": false})", false},
      {R"({"closeOnStart": true})", true},
      {R"({"CLOSEONSTART": false})", false},
      {R"({"CloseOnStart": false, "other": 1})", false},
      {R"({"closeOnStart": "false"})", true},
      {R"({"closeOnStart": 0})", true},
      {R"({"closeOnStart": null})", true},
      {R"([false])", true},
      {R"(false)", true},
      {R"({"closeOnStart": fal)", true},
      {"\xEF\xBB\xBF{\"closeOnStart\": false}", true},
      {R"({"closeOnStart": false} trailing)", true},
      {"", true},
  };
  for (const auto& c : cases) {
    // Opening the stream truncates the file, so a short text keeps no tail of the longer one
    // before it.
    write(c.text);
    EXPECT_EQ(loadSettings(path).CloseOnStart, c.want) << c.text;
  }
  EXPECT_TRUE(loadSettings(dir + "/missing.json").CloseOnStart);
  EXPECT_TRUE(loadSettings("").CloseOnStart);
}

// Read by the rules of Go's decoder: the document must be well-formed as a
// whole, then every matching key applies in document order and a value of
// the wrong type is passed over.
TEST(DecodeSettings, ReadsAsGosDecoderDoes) {
  // With the enclosing object this makes 1 + 9999 = 10000 levels, which is still accepted. One
  // more array around it and the document is refused as a whole, so the false behind it is not
  // applied.
  const std::string deep = std::string(9999, '[') + std::string(9999, ']');
  struct {
    std::string text;
    bool want;
  } cases[] = {
      {R"({"closeOnStart":false,"CLOSEONSTART":true})", true},
      {R"({"CLOSEONSTART":true,"closeOnStart":false})", false},
      {R"({"closeOnStart":false,"closeOnStart":"x"})", false},
      {R"({"closeOnStart":false,"closeOnStart":null})", false},
      {R"({"closeOnStart":{"a":[1]},"closeOnStart":false})", false},
      {"{\"clo\xC5\xBF"
       "eOnStart\":false}",
       false},
      {R"({"x":"\ud800","closeOnStart":false})", false},
      {R"({"x":1e999,"closeOnStart":false})", false},
      {"{\"x\":\"\xFF\",\"closeOnStart\":false}", false},
      {R"({"x":)" + deep + R"(,"closeOnStart":false})", false},
      {R"({"x":[)" + deep + R"(],"closeOnStart":false})", true},  // 10001 levels
      {R"({"x":)" + std::string(60000, '[') + std::string(60000, ']') + R"(,"closeOnStart":false})",
       true},
      {R"({"closeOnStart":false,"x":"\u00"})", true},
      {R"({"closeOnStart":false})"
       "\n",
       false},
  };
  // The message is cut to 60 bytes because one case holds 120000 brackets.
  for (const auto& c : cases)
    EXPECT_EQ(decodeSettings(c.text).CloseOnStart, c.want) << c.text.substr(0, 60);
}

// Whatever stands at the settings path, reading gives the default and never
// throws or hangs.
TEST_F(SettingsFile, UnreadableFileGivesTheDefault) {
  fs::create_directories(path);  // a folder where the file should be
  EXPECT_TRUE(loadSettings(path).CloseOnStart);
  fs::remove(path);
#ifndef _WIN32
  // An ordinary blocking open for reading would wait here for a writer.
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);  // nobody will ever write to it
  EXPECT_TRUE(loadSettings(path).CloseOnStart);
  fs::remove(path);
#endif
  // Trailing blanks are legal JSON, so only the size, 2 << 20 or 2097152 bytes of padding, can
  // explain the default.
  write("{\"closeOnStart\": false}" + std::string(2 << 20, ' '));  // not ours: too large
  EXPECT_TRUE(loadSettings(path).CloseOnStart);
  EXPECT_TRUE(loadSettings(path + "/below-a-file").CloseOnStart);
}

TEST_F(SettingsFile, SaveWritesExactlyThreeLinesAndCreatesFolder) {
  ASSERT_FALSE(saveSettings(path, Settings{false}));
  EXPECT_EQ(read(path), "{\n  \"closeOnStart\": false\n}");
  // This text is one byte shorter than the one before, so the exact match also shows that nothing
  // of the old content remains.
  ASSERT_FALSE(saveSettings(path, Settings{true}));
  EXPECT_EQ(read(path), "{\n  \"closeOnStart\": true\n}");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat((dir + "/VornLauncher").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is put back at once. A mask of 022 leaves 0755
  // as it is, while 077 makes the expected mode 0700.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
#endif
}

TEST_F(SettingsFile, BrokenFileIsRepairedAndLeftoverTmpOverwritten) {
  write("{\"closeOnStart\": fa");
  // Being longer than the new text, the leftover would show its tail in the saved file if it were
  // not truncated first.
  std::ofstream(path + ".tmp") << "leftover from an earlier failed save, longer than the new file";
  EXPECT_TRUE(loadSettings(path).CloseOnStart);
  ASSERT_FALSE(saveSettings(path, Settings{false}));
  EXPECT_EQ(read(path), "{\n  \"closeOnStart\": false\n}");
  EXPECT_FALSE(loadSettings(path).CloseOnStart);
}

TEST_F(SettingsFile, SaveFailures) {
  Error e = saveSettings("", Settings{});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "file does not exist");

  // The folder cannot be created: a regular file stands where it should be.
  std::ofstream(dir + "/VornLauncher") << "x";
  e = saveSettings(path, Settings{false});
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find(dir + "/VornLauncher"), std::string::npos) << e.text();
  // The blocking file has to go first, since the next step needs a folder of that name.
  fs::remove(dir + "/VornLauncher");

  // The rename fails (the target is a non-empty directory): the ".tmp" stays.
  fs::create_directories(path + "/x");
  e = saveSettings(path, Settings{false});
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("rename"), std::string::npos) << e.text();
  EXPECT_TRUE(fs::exists(path + ".tmp"));
}

// An absolute configuration folder wins. When it is null, empty or relative, ".config" under the
// home folder is used, and with no home either the path is empty, which loadSettings answers with
// the default and saveSettings with an error.
TEST(SettingsPath, FromEnvironment) {
  EXPECT_EQ(settingsPathFrom("/x/cfg", "/home/p"), "/x/cfg/VornLauncher/settings.json");
  EXPECT_EQ(settingsPathFrom("", "/home/p"), "/home/p/.config/VornLauncher/settings.json");
  EXPECT_EQ(settingsPathFrom(nullptr, "/home/p"), "/home/p/.config/VornLauncher/settings.json");
  EXPECT_EQ(settingsPathFrom(nullptr, nullptr), "");
  EXPECT_EQ(settingsPathFrom("", ""), "");
  EXPECT_EQ(settingsPathFrom("rel/cfg", "/home/p"), "/home/p/.config/VornLauncher/settings.json");
  EXPECT_EQ(settingsPathFrom("./cfg", nullptr), "");
}

// The key is written for true as well as false, so a value equal to the default is not left out.
TEST(SettingsJson, KeyAlwaysPresent) {
  EXPECT_EQ(Json(Settings{}).dump(), R"({"closeOnStart":true})");
  EXPECT_EQ(Json(Settings{false}).dump(), R"({"closeOnStart":false})");
}

}  // namespace
}  // namespace vorn
