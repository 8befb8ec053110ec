/*
 * Checks how loadConfig turns a command line, the launcher's own folder and the working directory
 * into a server URL and a game folder. A table runs ordinary options through it, and smaller tests
 * cover the program name, unknown folders and the shape of the built-in URL. The folders are
 * passed in as plain strings, so the expected paths do not depend on where the test runs.
 */
#include "core/config.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct ConfigCase {
  const char* name;
  std::vector<std::string> args;  // without the program name
  std::string wantServer;
  std::string wantDir;
};

TEST(LoadConfig, Table) {
  const std::string exeDir = "/opt/vorn";
  // A relative --dir is joined to this and then cleaned: ../../x/./y//z/.. climbs to /home, goes
  // down x/y/z and back one, giving /home/x/y.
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
    // The first element stands for the program name, which loadConfig skips; without it a case's
    // first option would be lost.
    std::vector<std::string> args = {"/opt/vorn/vorn-launcher"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Config cfg = loadConfig(args, exeDir, cwd);
    EXPECT_EQ(cfg.ServerURL, c.wantServer) << c.name;
    EXPECT_EQ(cfg.GameDir, c.wantDir) << c.name;
  }
}

TEST(LoadConfig, ProgramNameIsNeverAnOption) {
  Config cfg = loadConfig({"--dir=/evil"}, "/opt/vorn", "/tmp");
  EXPECT_EQ(cfg.GameDir, "/opt/vorn");
  EXPECT_EQ(cfg.ServerURL, defaultServerURL());
  cfg = loadConfig({"--server=http://evil/", "--server=http://ok/"}, "/opt/vorn", "/tmp");
  EXPECT_EQ(cfg.ServerURL, "http://ok");
}

TEST(LoadConfig, FallbacksWhenFoldersUnknown) {
  // An empty launcher folder falls back to the working directory, and with both empty the game
  // folder stays empty.
  EXPECT_EQ(loadConfig({"x"}, "", "/work").GameDir, "/work");
  EXPECT_EQ(loadConfig({"x"}, "", "").GameDir, "");
  // A relative --dir= without a working directory cannot be made absolute: kept as before.
  EXPECT_EQ(loadConfig({"x", "--dir=/a", "--dir=rel"}, "", "").GameDir, "/a");
}

TEST(LoadConfig, DefaultServerURL) {
  EXPECT_TRUE(defaultServerURL().starts_with("http://"));
  EXPECT_TRUE(defaultServerURL().ends_with(":2021/download"));
}

}  // namespace
}  // namespace vorn
