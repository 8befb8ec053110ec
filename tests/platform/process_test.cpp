/*
 * Starts real programs through LinuxProcessStarter and checks both what the child saw and the text
 * given when a start is refused. The fixture makes a folder tree, a test puts a program at
 * Ostrel.exe in it, and gameRequest describes how to start that program. A started child leaves a
 * text file in the game folder, so a test has to wait for it to end before reading. The last test
 * checks the PATH lookup by itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/process_linux.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary and closes at the end of its statement; a file still open for writing
// could not be executed (ETXTBSY). Setting the permissions afterwards makes them exact whatever
// the umask.
void writeFile(const fs::path& p, const std::string& text, fs::perms perms) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// The test game: a copy named by the environment when the suite runs as
// another user, else the one in the build folder.
std::string testGame() {
  const char* p = std::getenv("VORN_TEST_GAME");
  return p && *p ? p : VORN_TEST_GAME;
}

ProcessRequest gameRequest(const fs::path& dir) {
  std::string exe = (dir / "Ostrel.exe").string();
  return ProcessRequest{exe, "\"" + exe + "\" Vorn_Run", {exe, "Vorn_Run"}, dir.string()};
}

class ProcessStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the spaces in the path would expose an
    // argument that gets split.
    root = fs::temp_directory_path() / ("vorn process test " + std::to_string(getpid()));
    dir = root / "Game Dir";
    bin = root / "runner bin";
    fs::create_directories(dir);
    fs::create_directories(bin);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root, dir, bin;
};

TEST_F(ProcessStart, RunsTheProgramWithItsArgumentDirectoryAndEnvironment) {
  fs::copy_file(testGame(), dir / "Ostrel.exe");
  std::ofstream(dir / "mode") << "exit\n";
  setenv("VORN_GAME_TEST_ENV", "inherited", 1);
  // A descriptor the launcher holds open (a socket, its instance lock) stays with it.
  int leak = ::open("/dev/null", O_RDONLY);
  // The fds check below relies on this: 0, 1 and 2 are the standard descriptors, which the child
  // is meant to have.
  ASSERT_GE(leak, 3);

  LinuxProcessStarter starter;
  auto p = starter.start(gameRequest(dir));
  ::close(leak);
  unsetenv("VORN_GAME_TEST_ENV");
  ASSERT_TRUE(p.ok()) << p.error().text();
  uint32_t pid = (*p)->pid();
  (*p)->wait();

  std::string rec = slurp(dir / ("launch-" + std::to_string(pid) + ".txt"));
  std::string exe = (dir / "Ostrel.exe").string();
  EXPECT_EQ(rec.substr(0, rec.find("fds=")),
            exe + "\nVorn_Run\ncwd=" + dir.string() + "\nenv=inherited\n");
  EXPECT_EQ(rec.substr(rec.find("fds=")), "fds=0 1 2 \n");
}

TEST_F(ProcessStart, RefusalsCarryThePlatformsReason) {
  // Root passes permission checks a player's account fails.
  ASSERT_NE(::geteuid(), 0u) << "run as an unprivileged user (ctest does so through "
                                "run_unprivileged.sh)";
  const std::string exe = (dir / "Ostrel.exe").string();
  const std::string script = "#!/bin/sh\nexit 0\n";
  struct Case {
    const char* name;
    // The two MZ contents become three bytes, since conversion from the literal stops at the NUL;
    // that is enough to be taken for a Windows program.
    std::string content;  // empty: no file
    fs::perms perms;
    std::string want;
  } cases[] = {
      {"missing", "", fs::perms::owner_all, "fork/exec " + exe + ": No such file or directory"},
      {"not executable", script, fs::perms::owner_read | fs::perms::owner_write,
       "fork/exec " + exe + ": Permission denied"},
      {"not a program", "just text\n", fs::perms::owner_all,
       "fork/exec " + exe + ": Exec format error"},
      {"windows program without wine", "MZ\x90\x00", fs::perms::owner_all,
       "fork/exec " + exe + ": Exec format error (no wine found on PATH to run it)"},
      {"windows program, not executable, without wine", "MZ\x90\x00",
       fs::perms::owner_read | fs::perms::owner_write,
       "fork/exec " + exe + ": Permission denied (no wine found on PATH to run it)"},
  };
  LinuxProcessStarter starter(bin.string());  // holds no wine
  for (auto& c : cases) {
    fs::remove(dir / "Ostrel.exe");
    if (!c.content.empty()) writeFile(dir / "Ostrel.exe", c.content, c.perms);
    auto p = starter.start(gameRequest(dir));
    ASSERT_FALSE(p.ok()) << c.name;
    EXPECT_EQ(p.error().text(), c.want) << c.name;
  }

  // The program itself can run now, so the refusal comes from the working directory and its text
  // starts with chdir instead of fork/exec.
  writeFile(dir / "Ostrel.exe", script, fs::perms::owner_all);
  ProcessRequest request = gameRequest(dir);
  request.workDir = (root / "gone").string();
  auto p = starter.start(request);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text(), "chdir " + request.workDir + ": No such file or directory");
}

TEST_F(ProcessStart, AWindowsProgramRunsThroughWine) {
  // A stand-in for wine that notes how it was called.
  writeFile(bin / "wine",
            "#!/bin/sh\n{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; pwd; } > wine.txt\n",
            fs::perms::owner_all);
  // The relative entry and the empty one between the two colons are passed over; wine is found
  // through the last, absolute one.
  LinuxProcessStarter starter("relative/dir::" + bin.string());
  const std::string exe = (dir / "Ostrel.exe").string();
  // The second pass drops the execute bit: wine is what gets executed, so the start still
  // succeeds.
  for (auto perms : {fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write}) {
    fs::remove(dir / "wine.txt");
    fs::remove(dir / "Ostrel.exe");
    writeFile(dir / "Ostrel.exe", std::string("MZ\x90\x00\x03", 5), perms);
    auto p = starter.start(gameRequest(dir));
    ASSERT_TRUE(p.ok()) << p.error().text();
    (*p)->wait();
    EXPECT_EQ(slurp(dir / "wine.txt"),
              (bin / "wine").string() + "\n" + exe + "\nVorn_Run\n" + dir.string() + "\n");
  }
}

TEST(FindOnPath, SkipsRelativeEntriesAndNonExecutables) {
  // Entries are tried in order, so /bin wins over /usr/bin. The trailing colon in the next case is
  // an empty entry, which a shell would read as the current directory; here it is skipped, and no
  // match gives an empty string.
  EXPECT_EQ(findOnPath("sh", "/nonexistent:/bin:/usr/bin"), "/bin/sh");
  EXPECT_EQ(findOnPath("sh", ".:bin:"), "");
  EXPECT_EQ(findOnPath("passwd", "/etc"), "");  // not executable
  EXPECT_EQ(findOnPath("sh", ""), "");
}

}  // namespace
}  // namespace vorn
