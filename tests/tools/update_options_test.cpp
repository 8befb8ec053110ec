/*
 * Feeds argument lists to parseUpdateOptions, together with a program folder and a working
 * directory, and checks either the filled-in config or a piece of the error text. The fixture
 * builds small folders on disk because the parser falls back to the program's own folder when no
 * --dir is given, and accepts it only if the game's executable is a file there. Table-driven tests
 * cover the folder, server and release options; shorter ones cover help, version and an unknown
 * program folder. Folders given through --dir are never created, so acceptance there does not
 * depend on the disk.
 */
#include "vorn-update/update_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorn::update {
namespace {

namespace fs = std::filesystem;

// Two program folders: one shipped inside the game (holds Ostrel.exe), one not.
class UpdateOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and the fixture's address go into the name so that fixtures alive at the same time
    // in one process get separate folders.
    root_ = fs::temp_directory_path() /
            ("update_options_test_" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(root_ / "game");
    fs::create_directories(root_ / "bin");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a test looks for it.
    std::ofstream(root_ / "game" / "Ostrel.exe") << "MZ";
    // A folder named like the game executable is not the game.
    fs::create_directories(root_ / "fake" / "Ostrel.exe");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string dir(const char* name) const { return (root_ / name).string(); }
  fs::path root_;
};

// One command line and its outcome. The want fields after wantError are compared only when the
// line is accepted, so rejected rows leave them empty.
struct Case {
  const char* name;
  std::vector<std::string> args;  // without the program name
  const char* exeDir;             // folder under the fixture root
  const char* wantError;          // substring; nullptr when the line is accepted
  std::string wantDir;            // "<exe>" for the program's folder
  std::string wantServer;
  bool wantJson = false;
};

TEST_F(UpdateOptionsTest, Table) {
  // Base for a relative --dir: "a/../b//c" has to come out as /home/op/b/c.
  const std::string cwd = "/home/op";
  // Asked from the code under test, so a new default address needs no change in the rows.
  const std::string def = defaultServerURL();
  const Case cases[] = {
      {"own folder holding the game", {}, "game", nullptr, "<exe>", def},
      {"own folder without the game", {}, "bin", "pass --dir=DIR", "", ""},
      {"a folder named Ostrel.exe is no game", {}, "fake", "pass --dir=DIR", "", ""},
      {"explicit dir", {"--dir=/srv/g"}, "bin", nullptr, "/srv/g", def},
      {"relative dir, cleaned", {"--dir=a/../b//c"}, "bin", nullptr, "/home/op/b/c", def},
      {"later dir wins", {"--dir=/a", "--dir=/b"}, "bin", nullptr, "/b", def},
      {"server and json",
       {"--json", "--server=https://u.example/dl//", "--dir=/g"},
       "bin",
       nullptr,
       "/g",
       "https://u.example/dl",
       true},
      {"upper-case scheme",
       {"--server=HTTP://h:1", "--dir=/g"},
       "bin",
       nullptr,
       "/g",
       "HTTP://h:1"},
      {"typo of --dir", {"--dri=/g"}, "game", "unknown argument \"--dri=/g\"", "", ""},
      {"option without =", {"--dir", "/g"}, "game", "unknown argument \"--dir\"", "", ""},
      {"one dash", {"-dir=/g"}, "game", "unknown argument", "", ""},
      {"upper case", {"--DIR=/g"}, "game", "unknown argument", "", ""},
      {"bare word", {"/g"}, "game", "unknown argument", "", ""},
      {"--json with a value", {"--json=1", "--dir=/g"}, "bin", "unknown argument", "", ""},
      {"empty dir (an unset shell variable)",
       {"--dir="},
       "game",
       "--dir: expected a folder",
       "",
       ""},
      {"empty server", {"--server=", "--dir=/g"}, "bin", "--server: expected", "", ""},
      {"server without scheme",
       {"--server=h:2021/dl", "--dir=/g"},
       "bin",
       "--server: expected",
       "",
       ""},
      {"server scheme only", {"--server=http://", "--dir=/g"}, "bin", "--server: expected", "", ""},
      {"other scheme", {"--server=ftp://h/dl", "--dir=/g"}, "bin", "--server: expected", "", ""},
      {"first fault reported", {"--x", "--y", "--dir=/g"}, "bin", "\"--x\"", "", ""},
  };
  for (const auto& c : cases) {
    // The parser expects the program name first, as in argv, and the rows leave it out.
    std::vector<std::string> args = {"vorn-update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Rows with a misspelt option mostly run from "game", where the folder alone would be
    // accepted, so their error can come only from the argument.
    auto got = parseUpdateOptions(args, dir(c.exeDir), cwd);
    if (c.wantError != nullptr) {
      // ASSERT rather than EXPECT, because error() is read next; a mismatch here ends the whole
      // table.
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().text().find(c.wantError), std::string::npos)
          << c.name << ": " << got.error().text();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    // The fixture's path is known only at run time, so rows write "<exe>" and it is replaced here.
    EXPECT_EQ(got->config.GameDir, c.wantDir == "<exe>" ? dir(c.exeDir) : c.wantDir) << c.name;
    EXPECT_EQ(got->config.ServerURL, c.wantServer) << c.name;
    EXPECT_EQ(got->json, c.wantJson) << c.name;
    EXPECT_FALSE(got->help || got->version) << c.name;
  }
}

TEST_F(UpdateOptionsTest, HelpAndVersionNeedNoGameFolder) {
  // Asking what the program is never fails, even beside a typo or without a game.
  auto v = parseUpdateOptions({"vorn-update", "--version"}, dir("bin"), "/");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->version);
  // The typo stands before --help on purpose: an unknown argument seen first must not win.
  auto h = parseUpdateOptions({"vorn-update", "--dri=x", "--help"}, dir("bin"), "/");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->help);
}

// Release options: keys may be repeated, and a bad or empty value is reported under the name of
// its option.
TEST_F(UpdateOptionsTest, ReleaseOptions) {
  const std::string key = "RWRrdqchMkG7ngtmUaMUT6x3SthH38S0gQW0joxQKTWarifZEI2C0bF/";
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // part of the error; nullptr: accepted
  } cases[] = {
      {"one key", {"--release-key=" + key}, nullptr},
      {"two keys, product, state", {"--release-key=" + key, "--release-key=" + key,
                                    "--release-product=ostrel-test", "--release-state=st/r.json"},
       nullptr},
      {"malformed key", {"--release-key=RWnotakey"}, "--release-key: "},
      {"empty key", {"--release-key="}, "--release-key: "},
      {"bad product", {"--release-product=two words"}, "--release-product: "},
      {"empty product", {"--release-product="}, "--release-product: "},
      {"empty state", {"--release-state="}, "--release-state: "},
  };
  for (const auto& c : cases) {
    // A fixed --dir keeps "bin", which has no game, from causing an error of its own.
    std::vector<std::string> args = {"vorn-update", "--dir=/g"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto got = parseUpdateOptions(args, dir("bin"), "/home/op");
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().text().find(c.error), std::string::npos) << c.name << ": " << got.error().text();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    // Given keys add to the built-in ones, and a repeated key is not merged. The row with one
    // argument adds one key; the row with four arguments holds two keys, so it adds two.
    EXPECT_EQ(got->config.ReleaseKeys.size(), builtInReleaseKeys().size() + (c.args.size() > 1 ? 2 : 1))
        << c.name;
    // Keys from the command line come after the built-in ones.
    EXPECT_EQ(got->config.ReleaseKeys.back(), key) << c.name;
  }
  auto full = parseUpdateOptions({"vorn-update", "--dir=/g", "--release-product=x.y",
                                  "--release-state=st/r.json"},
                                 dir("bin"), "/home/op");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->config.ReleaseProduct, "x.y");
  // A relative state file is resolved against the working directory, as --dir is.
  EXPECT_EQ(full->config.ReleaseState, "/home/op/st/r.json");
}

// An empty program folder means it could not be found out, so there is nothing to fall back on.
TEST_F(UpdateOptionsTest, UnknownProgramFolderNeedsDir) {
  EXPECT_FALSE(parseUpdateOptions({"vorn-update"}, "", "/home/op"));
  // The program name is never an option.
  EXPECT_FALSE(parseUpdateOptions({"--dir=/g"}, "", "/home/op"));
}

}  // namespace
}  // namespace vorn::update
