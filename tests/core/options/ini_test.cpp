/*
 * Runs writeIniValue and readIniValue on real files in a fresh temporary folder and compares whole
 * files byte for byte. A write is expected to put the new text into the target's name plus ".tmp"
 * and rename that over the target, so a failure on the way leaves the old content in place. The
 * write table reads every value back, which holds both functions to the same rules for sections,
 * blanks and names. The last test feeds single lines to the header and key parsers.
 */
#include "core/options/ini.h"
#include "core/base/fs.h"
#include "core/base/os.h"
#include "support/portable.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::makeTempDir("vorn-ini");
    ASSERT_FALSE(dir.empty());
    path = dir + "/dgVoodoo.conf";
  }
  void TearDown() override {
    // The rename hook is shared by the whole process, so a test that swaps it would otherwise make
    // the writes of later tests fail too.
    detail::replaceRename = renameReplace;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void put(const std::string& text) {
    // Binary mode keeps the line ends as given; on Windows, text mode would turn each \n into \r\n
    // and spoil the byte comparisons.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::string get(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string get() { return get(path); }

  std::string dir, path;
};

const std::string kBOM = "\xEF\xBB\xBF";

struct WriteCase {
  const char* name;
  std::string before, after;
  std::string section = "General", key = "OutputAPI", value = "bestavailable";
};

// The expected texts follow from splitting at \n, changing or adding lines, and joining again.
// "[Other]\nx=1\n" therefore ends in an empty piece, and the appended section stands after a blank
// line with no final line end. Added lines carry \r if the file uses \r\n elsewhere, hence the
// closing \r in two rows.
TEST_F(IniTest, WriteChangesOnlyTheOneLine) {
  // Everything after the = is the value, so a rewrite drops a trailing "; note". Spaces and tabs
  // after the = stay, and one space is put in where there is none; other Unicode blanks there give
  // way to a space.
  const std::vector<WriteCase> cases = {
      {"crlf rewrite", "[General]\r\nOutputAPI = d3d11_fl10_1\r\nFullScreenMode = false\r\n",
       "[General]\r\nOutputAPI = bestavailable\r\nFullScreenMode = false\r\n"},
      {"no blank after =", "[General]\nOutputAPI=d3d11warp\n",
       "[General]\nOutputAPI= bestavailable\n"},
      {"indent, case, tabs, comment", "[General]\n  outputapi\t=\t\td3d11warp ; note\n",
       "[General]\n  outputapi\t=\t\tbestavailable\n"},
      {"empty value", "[General]\nOutputAPI =\n", "[General]\nOutputAPI = bestavailable\n"},
      {"comments skipped", "[ general ]\n; OutputAPI = x\n# OutputAPI = y\nOutputAPI = z\n",
       "[ general ]\n; OutputAPI = x\n# OutputAPI = y\nOutputAPI = bestavailable\n"},
      {"insert after header", "[General]\r\nAdapters = all\r\n[GeneralExt]\r\n",
       "[General]\r\nOutputAPI = bestavailable\r\nAdapters = all\r\n[GeneralExt]\r\n"},
      {"lone header", "[General]", "[General]\nOutputAPI = bestavailable"},
      {"mixed line ends", "a=1\r\n[General]", "a=1\r\n[General]\nOutputAPI = bestavailable\r"},
      {"append, no final lf", "[Other]\nx=1", "[Other]\nx=1\n[General]\nOutputAPI = bestavailable"},
      {"append, final lf", "[Other]\nx=1\n",
       "[Other]\nx=1\n\n[General]\nOutputAPI = bestavailable"},
      {"append, crlf", "[Other]\r\nx=1\r\n",
       "[Other]\r\nx=1\r\n\n[General]\r\nOutputAPI = bestavailable\r"},
      {"empty file", "", "\n[General]\nOutputAPI = bestavailable"},
      {"encoding mark", kBOM + "[General]\r\nOutputAPI = d3d11warp",
       kBOM + "[General]\r\nOutputAPI = bestavailable"},
      {"key before first header", "OutputAPI = x\n[General]\nA=1\n",
       "OutputAPI = x\n[General]\nOutputAPI = bestavailable\nA=1\n"},
      {"key in another section", "[General]\nA=1\n[Other]\nOutputAPI = x\n",
       "[General]\nOutputAPI = bestavailable\nA=1\n[Other]\nOutputAPI = x\n"},
      {"only the first section", "[General]\nA=1\n[General]\nOutputAPI = x\n",
       "[General]\nOutputAPI = bestavailable\nA=1\n[General]\nOutputAPI = x\n"},
      {"header with comment is no header", "[General]\nA=1\n[Other] ; x\nOutputAPI = x\n",
       "[General]\nA=1\n[Other] ; x\nOutputAPI = bestavailable\n"},
      {"unicode blanks", "\u00A0[General]\u3000\n\u2003OutputAPI\u00A0=\u00A0x\u0085\nB=2",
       "\u00A0[General]\u3000\n\u2003OutputAPI\u00A0= bestavailable\nB=2"},
      {"second encoding mark is text", kBOM + kBOM + "[General]\n",
       kBOM + kBOM + "[General]\n\n[General]\nOutputAPI = bestavailable"},
      {"non-ascii names", "[GÉNÉRAL]\nCLÉ=1\n", "[GÉNÉRAL]\nCLÉ= 2\n", "général", "clé", "2"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.before);
    // An Error is true when something failed, a Result when it holds a value: success is
    // ASSERT_FALSE here but ASSERT_TRUE for the read below.
    ASSERT_FALSE(writeIniValue(path, c.section, c.key, c.value));
    EXPECT_EQ(get(), c.after);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    // The reader must find the value where the writer put it.
    Result<std::string> v = readIniValue(path, c.section, c.key);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, c.value);
  }
}

TEST_F(IniTest, ReadValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OutputAPI = d3d11warp", "d3d11warp"},
      {"\t outputapi=d3d12_fl12_0 \r", "d3d12_fl12_0"},
      {"OutputAPI = d3d11warp ; note", "d3d11warp ; note"},
      {"OutputAPI =", ""},
      {"OutputAPI = a = b", "a = b"},
      {"\u00A0OUTPUTAPI\u2000=\u3000x\u0085", "x"},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    // The second key line must lose to the first, even when the first has an empty value.
    put("[General]\n" + line + "\nOutputAPI = later\n");
    Result<std::string> v = readIniValue(path, "General", "OutputAPI");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, want);
  }
}

// Reading goes on into later sections of the same name, while writing settles for the first. In
// the second row the first [General] lacks the key, [Other] is passed over, and [general] yields
// "c".
TEST_F(IniTest, ReadSearchesEverySectionOfTheName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kBOM + "[General]\r\nOutputAPI = a\r\n", "a"},
      {"[General]\nX=1\n[Other]\nOutputAPI = b\n[general]\nOutputAPI = c\n", "c"},
      {"[General]\nX=1\n[Other] ; note\nOutputAPI = d\n", "d"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    put(text);
    Result<std::string> v = readIniValue(path, "General", "OutputAPI");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, want);
  }
}

TEST_F(IniTest, ReadNotFoundNamesTheBaseName) {
  for (const std::string text :
       {"OutputAPI = x\n[General]\nA=1\n", "[Other]\nOutputAPI = x\n", ""}) {
    put(text);
    Result<std::string> v = readIniValue(path, "General", "OutputAPI");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "dgVoodoo.conf: [General] OutputAPI not found");
    // The file itself was there, so the kind lets a caller tell a missing key from a missing file.
    EXPECT_FALSE(v.error().is(ErrorKind::notExist));
  }
}

TEST_F(IniTest, MissingFile) {
  Result<std::string> v = readIniValue(path, "General", "OutputAPI");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().is(ErrorKind::notExist));
  EXPECT_EQ(v.error().text(), "open " + path + ": No such file or directory");

  Error e = writeIniValue(path, "General", "OutputAPI", "x");
  EXPECT_TRUE(e.is(ErrorKind::notExist));
  EXPECT_EQ(e.text(), "open " + path + ": No such file or directory");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(IniTest, TempFileNotWritableLeavesTarget) {
  const std::string before = "[General]\nOutputAPI = d3d11warp\n";
  put(before);
  // A directory in the way fails the open even for root.
  ASSERT_TRUE(fs::create_directory(path + ".tmp"));
  Error e = writeIniValue(path, "General", "OutputAPI", "bestavailable");
  ASSERT_TRUE(e);
#ifdef _WIN32
  EXPECT_EQ(e.text(), "open " + path + ".tmp: Permission denied");  // the system's own text
#else
  EXPECT_EQ(e.text(), "open " + path + ".tmp: Is a directory");
#endif
  EXPECT_EQ(get(), before);
}

TEST_F(IniTest, FailedRenameLeavesTargetAndTempFile) {
  const std::string before = "[General]\nOutputAPI = d3d11warp\n";
  put(before);
  detail::replaceRename = [](const char*, const char*) {
    errno = EXDEV;
    return -1;
  };
  Error e = writeIniValue(path, "General", "OutputAPI", "bestavailable");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "rename " + path + ".tmp " + path + ": Invalid cross-device link");
  EXPECT_EQ(get(), before);
  // The finished new text stays behind in the temporary file after a failed rename.
  EXPECT_EQ(get(path + ".tmp"), "[General]\nOutputAPI = bestavailable\n");
}

// A write takes in the whole file and replaces it, so overlapping writes could drop each other's
// keys, and all of them use one temporary name. The threads here hold no lock, so writeIniValue
// has to keep them apart itself.
TEST_F(IniTest, ConcurrentWritesOfOneFileLoseNothing) {
  put("[General]\n");
  constexpr int kThreads = 6, kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; r++)
        EXPECT_FALSE(writeIniValue(path, "General", "K" + std::to_string(t), std::to_string(r)));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) {
    Result<std::string> v = readIniValue(path, "General", "K" + std::to_string(t));
    ASSERT_TRUE(v) << v.error().text();
    // Rounds run from 0 to 24, so each key must end at "24".
    EXPECT_EQ(*v, std::to_string(kRounds - 1));
  }
}

TEST(IniLines, Kinds) {
  EXPECT_EQ(iniSectionName("[ General ]").name, "General");
  EXPECT_TRUE(iniSectionName("[]").isHeader);
  EXPECT_FALSE(iniSectionName("[General] ; x").isHeader);
  EXPECT_FALSE(iniSectionName("[General").isHeader);

  IniKeyValue kv = iniKeyValue("a b = c = d");
  EXPECT_TRUE(kv.isKeyLine);
  EXPECT_EQ(kv.key, "a b");
  EXPECT_EQ(kv.value, "c = d");
  // "[a=b]" has an equals sign but the shape of a header, so it is no key line.
  for (const char* line : {"", "; a=b", "# a=b", "[a=b]", "no equals"})
    EXPECT_FALSE(iniKeyValue(line).isKeyLine) << line;
}

}  // namespace
}  // namespace vorn
