/*
 * Covers reading and changing two settings kept in separate files under the game folder: a
 * resolution index, stored as the byte at offset 4 of OptionFile.bin, and the OutputAPI key of
 * dgVoodoo.conf. readOptions gathers both and reports trouble as text in its Error field instead
 * of failing. The write functions check the new value before they touch a file, and they expect
 * that file to exist. The last test goes through the app object, which must reach the same two
 * files.
 */
#include "core/options/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/base/quote.h"
#include "core/options/messages.h"
#include "support/portable.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::makeTempDir("vorn-options");
    ASSERT_FALSE(dir.empty());
    optionFile = appendPath(appendPath(appendPath(dir, "data"), "Display"), "OptionFile.bin");
    conf = appendPath(dir, "dgVoodoo.conf");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void put(const std::string& p, const std::string& data) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
  }
  static std::string get(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::string dir, optionFile, conf;
};

TEST_F(OptionsTest, NothingThere) {
  OptionsState s = readOptions(dir);
  EXPECT_EQ(s.ResolutionIndex, 0);
  EXPECT_EQ(s.OutputAPI, "");
  // A missing option file counts as index 0 without a message, so this text is about the conf
  // alone.
  EXPECT_EQ(s.Error, "Load dgVoodoo.conf error.");
  EXPECT_EQ(s.Resolutions,
            (std::vector<std::string>{"640x480", "800x600", "1024x768", "1152x864", "1280x1024"}));
  EXPECT_EQ(s.OutputAPIs,
            (std::vector<std::string>{"d3d11warp", "d3d11_fl10_0", "d3d11_fl10_1", "d3d11_fl11_0",
                                      "d3d12_fl11_0", "d3d12_fl12_0", "bestavailable"}));
  EXPECT_EQ(Json(s).dump(),
            R"({"resolutions":["640x480","800x600","1024x768","1152x864","1280x1024"],)"
            R"("outputAPIs":["d3d11warp","d3d11_fl10_0","d3d11_fl10_1","d3d11_fl11_0",)"
            R"("d3d12_fl11_0","d3d12_fl12_0","bestavailable"],"resolutionIndex":0,)"
            R"("outputAPI":"","error":"Load dgVoodoo.conf error."})");
}

// Five resolutions make 0 to 4 valid. A file too short to have a byte at offset 4, or one holding
// 5 or 0xC8 (200) there, reads as 0 with no error.
TEST_F(OptionsTest, ResolutionByte) {
  put(conf, "[General]\nOutputAPI = D3D9 ; mine\n");
  struct Case {
    std::string file;
    int64_t index;
  };
  // Lengths are spelled out because a string built from a bare literal would stop at the first
  // zero byte.
  const std::vector<Case> cases = {
      {"", 0},
      {std::string("\x01\x02\x03\x04", 4), 0},
      {std::string("\0\0\0\0\x02", 5), 2},
      {std::string("\0\0\0\0\x04\x09", 6), 4},
      {std::string("\0\0\0\0\x05", 5), 0},
      {std::string("\0\0\0\0\xC8", 5), 0},
  };
  for (const Case& c : cases) {
    put(optionFile, c.file);
    OptionsState s = readOptions(dir);
    EXPECT_EQ(s.ResolutionIndex, c.index) << c.file.size();
    EXPECT_EQ(s.Error, "");
    EXPECT_EQ(s.OutputAPI, "D3D9 ; mine");  // as the file holds it, not matched to the table
  }
}

#ifdef _WIN32
// Windows refuses to open a folder as a file: the open fails, not the read.
const std::string kFolderOp = "open ", kFolderWhy = ": Permission denied";
#else
const std::string kFolderOp = "read ", kFolderWhy = ": Is a directory";
#endif

TEST_F(OptionsTest, ProblemsJoinedInOrder) {
  // Directories where the files should be fail the read, not the open.
  fs::create_directories(optionFile);
  fs::create_directories(conf);
  OptionsState s = readOptions(dir);
  EXPECT_EQ(s.ResolutionIndex, 0);
  // The option file's problem comes first and alone carries the "File reading error: " prefix; a
  // line break parts the two.
  EXPECT_EQ(s.Error, "File reading error: " + kFolderOp + optionFile + kFolderWhy + "\n" +
                         kFolderOp + conf + kFolderWhy);

  Result<int64_t> r = readResolution(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause().text(), kFolderOp + optionFile + kFolderWhy);

  // The folder must go before a file can take its name. The one at optionFile stays, so the first
  // half of the message is unchanged.
  fs::remove(conf);
  put(conf, "[General]\nOther = 1\n");
  EXPECT_EQ(readOptions(dir).Error,
            "File reading error: " + kFolderOp + optionFile + kFolderWhy +
                "\ndgVoodoo.conf: [General] OutputAPI not found");
}

TEST_F(OptionsTest, SetResolutionChangesOneByte) {
  std::string before;
  // None of these 64 bytes is 4, so a 4 written at a wrong offset would show; the byte at offset 4
  // starts as 4 * 37 + 11 = 159.
  for (int i = 0; i < 64; i++) before += static_cast<char>(i * 37 + 11);
  put(optionFile, before);
  ASSERT_FALSE(writeResolution(dir, 4));
  std::string want = before;
  want[4] = 4;
  EXPECT_EQ(get(optionFile), want);
  EXPECT_EQ(readResolution(dir).value(), 4);

  // Offset 4 is just past the end of a four-byte file, so the write makes it one byte longer.
  put(optionFile, "abcd");
  ASSERT_FALSE(writeResolution(dir, 3));
  EXPECT_EQ(get(optionFile), std::string("abcd\x03"));
}

TEST_F(OptionsTest, SetResolutionRefusals) {
  // Cut to a byte, 256 would become 0 and pass as valid, so the range has to be checked on the
  // full number.
  for (int64_t index : {-1, 5, 256}) {
    Error e = writeResolution(dir, index);
    EXPECT_EQ(e.text(), "invalid resolution index " + std::to_string(index));
  }
  Error e = writeResolution(dir, 1);
  EXPECT_EQ(e.text(), msg::kOptionFileMissing);
  EXPECT_FALSE(fs::exists(dir + "/data"));

  put(optionFile, "abc");
  EXPECT_EQ(writeResolution(dir, 9).text(), "invalid resolution index 9");
  EXPECT_EQ(get(optionFile), "abc");
}

// A file standing where a folder of the path should be counts as "does not
// exist", as a missing folder does.
TEST_F(OptionsTest, FileWhereAFolderShouldBe) {
  struct Case {
    const char* name;
    std::string fileAt, gameDir;
  } cases[] = {
      {"data is a file", dir + "/data", dir},
      {"Display is a file", dir + "/data/Display", dir},
      {"the game folder is a file", dir + "/game", dir + "/game"},
  };
  for (const auto& c : cases) {
    // Leftovers of the row before would get in the way: a file named data would stop put from
    // making the folder of that name for the next row.
    fs::remove_all(dir + "/data");
    fs::remove_all(dir + "/game");
    put(c.fileAt, "not a folder");
    OptionsState s = readOptions(c.gameDir);
    EXPECT_EQ(s.ResolutionIndex, 0) << c.name;
    EXPECT_EQ(s.Error, "Load dgVoodoo.conf error.") << c.name;
    EXPECT_EQ(writeResolution(c.gameDir, 1).text(), msg::kOptionFileMissing) << c.name;
    EXPECT_EQ(get(c.fileAt), "not a folder") << c.name;
  }
}

TEST_F(OptionsTest, SetOutputAPI) {
  const std::string before = "; wrapper\r\n[General]\r\nOutputAPI = d3d11warp\r\nX = 1\r\n";
  put(conf, before);
  Error e = writeOutputAPI(dir, "BESTAVAILABLE");
  EXPECT_EQ(e.text(), "invalid OutputAPI \"BESTAVAILABLE\"");
  EXPECT_EQ(get(conf), before);

  ASSERT_FALSE(writeOutputAPI(dir, "bestavailable"));
  EXPECT_EQ(get(conf), "; wrapper\r\n[General]\r\nOutputAPI = bestavailable\r\nX = 1\r\n");
  EXPECT_EQ(readOptions(dir).OutputAPI, "bestavailable");

  fs::remove(conf);
  e = writeOutputAPI(dir, "d3d12_fl12_0");
  EXPECT_EQ(e.text(), "open " + conf + ": No such file or directory");
  EXPECT_FALSE(fs::exists(conf));
}

TEST(OptionsQuote, GoStyle) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff\xC3", R"("\xff\xc3")"},
      {"ความละเอียด é 😀", "\"ความละเอียด é 😀\""},
      {"\u0085\u00A0\u200B\uFEFF\U000F0000", R"("\u0085\u00a0\u200b\ufeff\U000f0000")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quoteText(in), want);
  // The value is refused before the folder matters, so the message is about the value and not the
  // path.
  EXPECT_EQ(writeOutputAPI("/nonexistent", "x\"\n").text(), R"(invalid OutputAPI "x\"\n")");
}

TEST_F(OptionsTest, AppOperations) {
  test::setConfigHome(dir);
  AppPtr app = NewApp(Config{"http://127.0.0.1:1", dir});
  EXPECT_EQ(app->SetResolution(2).text(), msg::kOptionFileMissing);
  // Eight bytes leave three after the index, so the final comparison also catches a write that
  // cuts the file short.
  put(optionFile, std::string(8, '\0'));
  put(conf, "[General]\nOutputAPI = d3d11warp\n");
  ASSERT_FALSE(app->SetResolution(2));
  ASSERT_FALSE(app->SetOutputAPI("d3d12_fl11_0"));
  OptionsState s = app->GetOptions();
  EXPECT_EQ(s.ResolutionIndex, 2);
  EXPECT_EQ(s.OutputAPI, "d3d12_fl11_0");
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(get(optionFile), std::string("\0\0\0\0\x02\0\0\0", 8));
}

}  // namespace
}  // namespace vorn
