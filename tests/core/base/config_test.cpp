/*
 * Checks how command-line arguments and folders become a Config, how the default game folder is
 * chosen, and which arguments ask for the version or the help text. Most tests pass loadConfig the
 * whole argument list, program name first, together with an executable folder and a working
 * directory, so the results do not depend on where the tests run. The path tests are split by
 * platform, because separators and roots differ, while the check of the default server address
 * runs on both.
 */
#include "core/base/config.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// One row of the loadConfig tables on either platform. Both results are compared for each row, so
// a row about one option also proves that the other kept its default.
struct ConfigCase {
  const char* name;
  std::vector<std::string> args;  // without the program name
  std::string wantServer;
  std::string wantDir;
};

#ifndef _WIN32
// An option counts only with two dashes, in lower case and with "=". A given value replaces the
// default even when nothing is left of it: "--server=///" loses its slashes and ends up empty.
// Relative folders start at cwd and are cleaned: from /home/player/games, "../../x/./y//z/.."
// climbs to /home, goes down to x/y/z and back one step, giving /home/x/y. Climbing stops at the
// root.
TEST(LoadConfig, Table) {
  const std::string exeDir = "/opt/vorn";
  const std::string cwd = "/home/player/games";
  const std::string def = defaultServerURL();
  const ConfigCase cases[] = {
      {"no arguments", {}, def, exeDir},
      {"one trailing slash", {"--server=http://h:1/dl/"}, "http://h:1/dl", exeDir},
      {"several trailing slashes", {"--server=http://h:1/dl///"}, "http://h:1/dl", exeDir},
      {"only slashes", {"--server=///"}, "", exeDir},
      {"empty server", {"--server="}, "", exeDir},
      {"later server wins", {"--server=http://a", "--server=http://b/"}, "http://b", exeDir},
      {"url kept as given", {"--server= not a url?x=1"}, " not a url?x=1", exeDir},
      {"absolute dir", {"--dir=/srv/game"}, def, "/srv/game"},
      {"relative dir", {"--dir=ostrel"}, def, "/home/player/games/ostrel"},
      {"dir alone is cwd", {"--dir="}, def, cwd},
      {"dir climbing out", {"--dir=../../x/./y//z/.."}, def, "/home/x/y"},
      {"dir above root", {"--dir=/../../a"}, def, "/a"},
      {"later dir wins", {"--dir=/a", "--dir=b"}, def, "/home/player/games/b"},
      {"dir with blanks", {"--dir=My Games/Vorn"}, def, "/home/player/games/My Games/Vorn"},
      {"one dash ignored", {"-server=http://x", "-dir=/x"}, def, exeDir},
      {"upper case ignored", {"--SERVER=http://x", "--Dir=/x"}, def, exeDir},
      {"no equals ignored", {"--server", "http://x", "--dir", "/x"}, def, exeDir},
      {"unknown ignored", {"--verbose", "x"}, def, exeDir},
  };
  for (const auto& c : cases) {
    // The program name must come first, or loadConfig would pass over the row's own first option.
    std::vector<std::string> args = {"/opt/vorn/vorn-launcher"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Config cfg = loadConfig(args, exeDir, cwd);
    EXPECT_EQ(cfg.ServerURL, c.wantServer) << c.name;
    EXPECT_EQ(cfg.GameDir, c.wantDir) << c.name;
  }
}

// The first element is skipped even when it looks like an option, so "--dir=/evil" leaves the game
// folder at the executable's.
TEST(LoadConfig, ProgramNameIsNeverAnOption) {
  Config cfg = loadConfig({"--dir=/evil"}, "/opt/vorn", "/tmp");
  EXPECT_EQ(cfg.GameDir, "/opt/vorn");
  EXPECT_EQ(cfg.ServerURL, defaultServerURL());
  cfg = loadConfig({"--server=http://evil/", "--server=http://ok/"}, "/opt/vorn", "/tmp");
  EXPECT_EQ(cfg.ServerURL, "http://ok");
}

// Release keys add to the built-in ones (none in a default build); a key that
// is malformed is kept, so that the run fails instead of going unsigned.
TEST(LoadConfig, ReleaseKeysAndProduct) {
  Config plain = loadConfig({"vorn-launcher"}, "/opt/vorn", "/tmp");
  EXPECT_EQ(plain.ReleaseKeys, builtInReleaseKeys());
  EXPECT_EQ(plain.ReleaseProduct, defaultReleaseProduct());
  EXPECT_EQ(defaultReleaseProduct(), "ostrel");

  // "--release-keys=RWx" is one letter longer than the real option and adds nothing, as the name
  // must match right up to "=".
  Config cfg = loadConfig({"vorn-launcher", "--release-key=RWQa", "--release-key=", "--release-product=demo",
                           "--release-keys=RWx"},
                          "/opt/vorn", "/tmp");
  // The expected list begins with the built-in keys because options append to them in the order
  // given. The empty value takes a place of its own.
  std::vector<std::string> want = builtInReleaseKeys();
  want.push_back("RWQa");
  want.push_back("");
  EXPECT_EQ(cfg.ReleaseKeys, want);
  EXPECT_EQ(cfg.ReleaseProduct, "demo");
}

// Without "--dir=" the executable's folder comes first, then the working directory, and with
// neither the result is empty.
TEST(LoadConfig, FallbacksWhenFoldersUnknown) {
  EXPECT_EQ(loadConfig({"x"}, "", "/work").GameDir, "/work");
  EXPECT_EQ(loadConfig({"x"}, "", "").GameDir, "");
  // A relative --dir= without a working directory cannot be made absolute: kept as before.
  EXPECT_EQ(loadConfig({"x", "--dir=/a", "--dir=rel"}, "", "").GameDir, "/a");
}

// The usable flag decides first: when true, exeDir is returned whatever the other values are.
// Otherwise an absolute xdg is taken, then .local/share under an absolute home, and exeDir again
// when neither will do. Cleaning happens before the folder name is added: "/home/p//d/../data/"
// becomes "/home/p/data".
TEST(DefaultGameDir, Table) {
  struct Case {
    const char* name;
    std::string exeDir;
    bool usable;
    std::string xdg, home, want;
  } cases[] = {
      {"shipped in the game folder", "/games/ostrel", true, "/x", "/home/p", "/games/ostrel"},
      {"installed, XDG_DATA_HOME set", "/usr/bin", false, "/home/p/data", "/home/p",
       "/home/p/data/VornOstrel"},
      {"installed, no XDG_DATA_HOME", "/usr/bin", false, "", "/home/p",
       "/home/p/.local/share/VornOstrel"},
      {"relative XDG_DATA_HOME is ignored", "/usr/bin", false, "data", "/home/p",
       "/home/p/.local/share/VornOstrel"},
      {"values are cleaned", "/usr/bin", false, "/home/p//d/../data/", "/x",
       "/home/p/data/VornOstrel"},
      {"home of root", "/usr/bin", false, "", "/", "/.local/share/VornOstrel"},
      {"nowhere else to go", "/usr/bin", false, "", "", "/usr/bin"},
      {"relative home is ignored", "/usr/bin", false, "", "home", "/usr/bin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defaultGameDir(c.exeDir, c.usable, c.xdg, c.home), c.want) << c.name;
}

// Unknown arguments do not end the search, so "--bogus --help" still asks for help. Near misses
// such as "-h" or "--version=1" ask for nothing.
TEST(InfoRequest, OnlyExactVersionOrHelp) {
  struct Case {
    std::vector<std::string> args;
    InfoRequest want;
  } cases[] = {
      {{"l"}, InfoRequest::None},
      {{"l", "--dir=/x", "--version"}, InfoRequest::Version},
      {{"l", "--help", "--version"}, InfoRequest::Help},
      {{"l", "--bogus", "--help"}, InfoRequest::Help},
      {{"l", "--version=1", "-version", "--Help", "-h"}, InfoRequest::None},
      {{"--version"}, InfoRequest::None},  // the program name is no option
  };
  // The label is the last argument, which needs each row to hold at least one.
  for (const auto& c : cases) EXPECT_EQ(infoRequest(c.args), c.want) << c.args.back();
  EXPECT_NE(launcherHelp().find("--dir=DIR"), std::string::npos);
}
#else
// Windows paths: drive letters, both separators, UNC shares, the drive's root.
TEST(LoadConfig, WindowsPaths) {
  // Results use backslashes whatever the input had. "\Vorn" has a root but no drive, so it takes
  // D: from cwd. A ".." cannot climb above C:\, and in the UNC row it removes only v, leaving the
  // share itself.
  const std::string exeDir = "C:\\Program Files\\Vorn";
  const std::string cwd = "D:\\Games";
  const ConfigCase cases[] = {
      {"no arguments", {}, defaultServerURL(), exeDir},
      {"absolute dir", {"--dir=D:\\Games\\Vorn"}, defaultServerURL(), "D:\\Games\\Vorn"},
      {"forward slashes", {"--dir=E:/a/b/"}, defaultServerURL(), "E:\\a\\b"},
      {"relative dir", {"--dir=sub"}, defaultServerURL(), "D:\\Games\\sub"},
      {"relative with slash", {"--dir=sub/x\\..\\y"}, defaultServerURL(), "D:\\Games\\sub\\y"},
      {"dir alone is cwd", {"--dir="}, defaultServerURL(), cwd},
      {"above the root", {"--dir=C:\\..\\..\\a"}, defaultServerURL(), "C:\\a"},
      {"root of the drive", {"--dir=\\Vorn"}, defaultServerURL(), "D:\\Vorn"},
      {"unc share", {"--dir=\\\\srv\\share\\v\\.."}, defaultServerURL(), "\\\\srv\\share"},
      {"thai name", {"--dir=เกม"}, defaultServerURL(), "D:\\Games\\เกม"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"C:\\Program Files\\Vorn\\vorn-launcher.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Config cfg = loadConfig(args, exeDir, cwd);
    EXPECT_EQ(cfg.ServerURL, c.wantServer) << c.name;
    EXPECT_EQ(cfg.GameDir, c.wantDir) << c.name;
  }
}

TEST(LoadConfig, ExecutableFolderIsTheDefault) {
  // The real process: GetModuleFileNameW's folder, with a drive letter.
  Config cfg = loadConfig({"x"});
  // The shortest absolute path with a drive, such as C:\, has three characters. The size is
  // asserted first because index 1 is read next.
  ASSERT_GE(cfg.GameDir.size(), 3u);
  EXPECT_EQ(cfg.GameDir[1], ':') << cfg.GameDir;
  EXPECT_EQ(cfg.GameDir.find('/'), std::string::npos) << cfg.GameDir;
}
#endif

// Only the two ends are fixed; the host between them may change. The address has no trailing
// slash, the same form loadConfig gives to "--server=" values.
TEST(LoadConfig, DefaultServerURL) {
  EXPECT_TRUE(defaultServerURL().starts_with("http://"));
  EXPECT_TRUE(defaultServerURL().ends_with(":2021/download"));
}

}  // namespace
}  // namespace vorn
