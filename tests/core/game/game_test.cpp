/*
 * Exercises starting games: the loop that keeps a game window's title, and the app's launch
 * numbers, running count and close-on-start behaviour. The first tests replace the platform with
 * fake processes and a recording title keeper, so a test decides when a game ends and reads back
 * what was asked for. The last group, built only off Windows, starts a real program under a
 * private X server and talks to it through files in its folder. Titles and game ends are handled
 * on other threads, so they are polled with eventually, and both fixtures end their games before
 * removing the folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/app/app.h"
#include "core/app/messages.h"
#include "core/game/game_process.h"
#include "core/game/windowtitle.h"
#include "support/app_test_access.h"
#include "support/fake_shell.h"
#include "support/portable.h"
#ifndef _WIN32
#include "platform/linux/process_linux.h"
#include "platform/linux/windowtitle_x11.h"
#include "support/x11_probe.h"
#include "support/xvfb.h"
#endif

namespace vorn {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeShell;
using Clock = std::chrono::steady_clock;

// Polls pred about every 10 ms on the calling thread and returns as soon as it holds, so a
// generous timeout costs time only when a test fails. pred may run many times, so one that fills a
// container has to clear it first.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5s) {
  auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return pred();
}

// ---- fakes ----

class FakeProcess : public GameProcess {
 public:
  explicit FakeProcess(uint32_t pid) : pid_(pid) {}
  uint32_t pid() const override { return pid_; }
  // Returns at once if end() was already called, because the condition is tested before the first
  // sleep. ended_ is never reset, so later waits do not block either.
  void wait() override {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return ended_; });
  }
  void end() {
    {
      std::lock_guard l(m_);
      ended_ = true;
    }
    // Wakes every waiter, with the lock already released so that they can take it.
    cv_.notify_all();
  }

 private:
  uint32_t pid_;
  std::mutex m_;
  std::condition_variable cv_;
  bool ended_ = false;
};

// Hands out fake processes with pids counting up from 1000, so the first successful start is pid
// 1000 and index 0. Starts may come from several threads, so the whole of start() runs under m.
class FakeStarter : public ProcessStarter {
 public:
  Result<std::shared_ptr<GameProcess>> start(const ProcessRequest& request) override {
    std::lock_guard l(m);
    // Recorded before the failure check, so a failed start still shows in specs, though it uses up
    // no pid and adds nothing to procs.
    specs.push_back(request);
    if (failWith) return failWith;
    auto p = std::make_shared<FakeProcess>(nextPid++);
    procs.push_back(p);
    return std::shared_ptr<GameProcess>(p);
  }
  // The index counts successful starts only; at() throws if that many games have not started.
  std::shared_ptr<FakeProcess> proc(size_t i) {
    std::lock_guard l(m);
    return procs.at(i);
  }

  std::mutex m;
  std::vector<ProcessRequest> specs;
  std::vector<std::shared_ptr<FakeProcess>> procs;
  Error failWith;
  uint32_t nextPid = 1000;
};

// Keeps the distinct titles and the time of each pass for every pid. As the titles form a set,
// repeated passes with one title leave one entry, while a wrong title would stand out beside the
// right one.
class RecordingKeeper : public WindowTitleKeeper {
 public:
  void setGameWindowTitle(uint32_t pid, const std::string& title) override {
    std::lock_guard l(m);
    titles[pid].insert(title);
    passes[pid].push_back(Clock::now());
  }
  // Returns a copy made under the lock, so the caller can look at it while watchers go on
  // recording. A pid not seen yet gives an empty set.
  std::set<std::string> titlesOf(uint32_t pid) {
    std::lock_guard l(m);
    return titles[pid];
  }
  size_t passesOf(uint32_t pid) {
    std::lock_guard l(m);
    return passes[pid].size();
  }

  std::mutex m;
  std::map<uint32_t, std::set<std::string>> titles;
  std::map<uint32_t, std::vector<Clock::time_point>> passes;
};

// The process id keeps parallel test runs apart, and the blanks give the tests paths that need
// quoting. The parent folder is shared by the tests of one process; the fixtures use it as the
// config home and delete it whole.
fs::path makeTempDir(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("vorn game test " + std::to_string(test::processId())) / name;
  fs::create_directories(dir);
  return dir;
}

// ---- the title keeper's timing ----

TEST(WatchGameProcess, FirstPassAtOnceThenTicksAndPromptReturn) {
  FakeProcess proc(7);
  RecordingKeeper keeper;
  auto t0 = Clock::now();
  // Written by the watcher and read only after join(), which orders the two accesses, so it needs
  // no lock.
  Clock::time_point returned;
  std::thread watcher([&] {
    watchGameProcess(proc, "T", &keeper);
    returned = Clock::now();
  });
  ASSERT_TRUE(eventually([&] { return keeper.passesOf(7) >= 1; }, 200ms));
  std::this_thread::sleep_for(700ms);
  auto passes = keeper.passesOf(7);
  EXPECT_GE(passes, 3u);  // at 0, 250 and 500 ms
  // The count is read a little over 700 ms after the first pass. A late wake-up can let in the
  // tick at 750 ms; a fifth pass would mean the ticks come too often.
  EXPECT_LE(passes, 4u);
  {
    std::lock_guard l(keeper.m);
    EXPECT_LT(keeper.passes[7][0] - t0, 200ms);  // before the first 250 ms tick
  }
  auto ended = Clock::now();
  proc.end();
  watcher.join();
  EXPECT_LT(returned - ended, 200ms);  // not at the next tick
  EXPECT_EQ(keeper.titlesOf(7), std::set<std::string>{"T"});
}

TEST(WatchGameProcess, AGameThatEndsAtOnceGetsOnePass) {
  FakeProcess proc(8);
  // Ending the process first lets the watch run on the test's own thread, since it then returns by
  // itself.
  proc.end();
  RecordingKeeper keeper;
  watchGameProcess(proc, "T", &keeper);
  EXPECT_EQ(keeper.passesOf(8), 1u);
  // Without a window system the keeper only waits.
  FakeProcess other(9);
  // Without this the watch would block here for good, as nothing else ends the process.
  other.end();
  watchGameProcess(other, "T", nullptr);
}

// ---- StartGame with a fake platform ----

class GameStart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir("Game Dir " +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    test::setConfigHome(test::utf8Path(dir.parent_path()));
    // The fake starter never runs this file; it only has to exist for StartGame to get past its
    // missing-game check.
    std::ofstream(dir / "Ostrel.exe") << "game";
    Platform p;
    p.processStarter = starter;
    p.windowTitles = keeper;
    app = NewApp(Config{"http://127.0.0.1:1", dir.string()}, p);
    AppTestAccess::setShell(*app, shell);
    // StartGame refuses with kWaitForUpdate until the app is ready, so the flag is set by hand
    // instead of running an update.
    AppTestAccess::setReady(*app, true);
  }
  void TearDown() override {
    // Every started game ends, so no watcher outlives the test.
    for (auto& p : starter->procs) p->end();
    // end() only wakes the watchers; the running count reaching zero shows that the app has dealt
    // with the ends.
    eventually([&] { return AppTestAccess::gamesRunning(*app) == 0; });
    fs::remove_all(dir.parent_path());
  }
  bool called(const std::string& what) {
    auto c = shell->calls();
    return std::find(c.begin(), c.end(), what) != c.end();
  }

  fs::path dir;
  std::shared_ptr<FakeStarter> starter = std::make_shared<FakeStarter>();
  std::shared_ptr<RecordingKeeper> keeper = std::make_shared<RecordingKeeper>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  AppPtr app;
};

TEST_F(GameStart, RefusalsChangeNothingAndUseNoLaunchNumber) {
  AppTestAccess::setCloseOnStart(*app, true);

  ASSERT_FALSE(app->StartGame());
  // The title is set from a watcher, so it may arrive after StartGame has returned.
  EXPECT_TRUE(eventually([&] { return keeper->titlesOf(1000).count("Vorn Ostrel1"); }));

  AppTestAccess::setReady(*app, false);
  EXPECT_EQ(app->StartGame().text(), msg::kWaitForUpdate);
  AppTestAccess::setReady(*app, true);

  fs::rename(dir / "Ostrel.exe", dir / "Other.exe");
  EXPECT_EQ(app->StartGame().text(), msg::kGameMissing);
  fs::rename(dir / "Other.exe", dir / "Ostrel.exe");

  {
    std::lock_guard l(starter->m);
    starter->failWith = Error("fork/exec x: exec format error");
  }
  EXPECT_EQ(app->StartGame().text(),
            std::string(msg::kGameStartFailed) + "fork/exec x: exec format error");
  {
    std::lock_guard l(starter->m);
    starter->failWith = Error();
  }
  // Four starts so far: one worked, and three were refused for not being ready, a missing file and
  // a failed start. None of the three took a number, so the next games are 2 and 3 without a gap.
  EXPECT_EQ(AppTestAccess::launchCount(*app), 1);
  EXPECT_EQ(AppTestAccess::gamesRunning(*app), 1);
  EXPECT_EQ(starter->specs.size(), 2u);  // the refusals before the start never reached it

  ASSERT_FALSE(app->StartGame());
  ASSERT_FALSE(app->StartGame());
  // The failed start used no pid in the fake either, so launches 2 and 3 have pids 1001 and 1002.
  EXPECT_TRUE(eventually([&] { return keeper->titlesOf(1001).count("Vorn Ostrel2"); }));
  EXPECT_TRUE(eventually([&] { return keeper->titlesOf(1002).count("Vorn Ostrel3"); }));
  EXPECT_EQ(keeper->titlesOf(1000), std::set<std::string>{"Vorn Ostrel1"});
  EXPECT_EQ(AppTestAccess::gamesRunning(*app), 3);

  // The program, its command line and its directory, with blanks in the path.
  const std::string exe = (dir / "Ostrel.exe").string();
  const ProcessRequest& s = starter->specs[0];
  EXPECT_EQ(s.application, exe);
  // Only the program's path is quoted in the command line; args holds the same two words without
  // quotes.
  EXPECT_EQ(s.commandLine, "\"" + exe + "\" Vorn_Run");
  EXPECT_EQ(s.args, (std::vector<std::string>{exe, "Vorn_Run"}));
  EXPECT_EQ(s.workDir, dir.string());
}

TEST_F(GameStart, CloseOnStartHidesAndQuitsAfterTheLastGame) {
  AppTestAccess::setCloseOnStart(*app, true);
  ASSERT_FALSE(app->StartGame());
  // The hide is recorded by the time StartGame returns, so this needs no polling.
  EXPECT_EQ(shell->calls(), std::vector<std::string>{"hide"});
  EXPECT_TRUE(AppTestAccess::hidden(*app));

  // Brought back by a second start, then started again: hidden again, and the
  // launcher quits only once both games have ended.
  app->onSecondInstance({}, "/");
  ASSERT_FALSE(app->StartGame());
  EXPECT_EQ(shell->calls(), (std::vector<std::string>{"hide", "unminimise", "show", "hide"}));
  starter->proc(0)->end();
  ASSERT_TRUE(eventually([&] { return AppTestAccess::gamesRunning(*app) == 1; }));
  // The absence of a call cannot be polled for, so a wrong quit gets a moment to show up after the
  // count has dropped.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(called("quit"));
  starter->proc(1)->end();
  EXPECT_TRUE(eventually([&] { return called("quit"); }));
}

TEST_F(GameStart, SecondInstanceWhileTheGameRunsKeepsTheLauncher) {
  AppTestAccess::setCloseOnStart(*app, true);
  ASSERT_FALSE(app->StartGame());
  // Unlike in the test above, no game is started after this, so nothing hides the launcher again
  // and the end of the last game must leave it open.
  app->onSecondInstance({}, "/");
  EXPECT_FALSE(AppTestAccess::hidden(*app));
  starter->proc(0)->end();
  ASSERT_TRUE(eventually([&] { return AppTestAccess::gamesRunning(*app) == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(called("quit"));
}

TEST_F(GameStart, CloseOnStartOffNeverHidesOrQuits) {
  AppTestAccess::setCloseOnStart(*app, false);
  ASSERT_FALSE(app->StartGame());
  // Turning the setting on while the game runs changes nothing for it.
  AppTestAccess::setCloseOnStart(*app, true);
  starter->proc(0)->end();
  ASSERT_TRUE(eventually([&] { return AppTestAccess::gamesRunning(*app) == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(shell->calls().empty());
  EXPECT_FALSE(AppTestAccess::hidden(*app));
}

TEST_F(GameStart, OverlappingStartsGetTheirOwnNumbers) {
  AppTestAccess::setCloseOnStart(*app, false);
  std::vector<std::thread> presses;
  for (int i = 0; i < 6; ++i) presses.emplace_back([&] { EXPECT_FALSE(app->StartGame()); });
  for (auto& t : presses) t.join();
  std::set<std::string> all;
  // The threads run in any order, so pid 1000 need not carry number 1. Each of the six pids must
  // have exactly one title, and together they must be 1 to 6: a number used twice would leave the
  // set one short.
  ASSERT_TRUE(eventually([&] {
    all.clear();
    for (uint32_t pid = 1000; pid < 1006; ++pid) {
      auto t = keeper->titlesOf(pid);
      if (t.size() != 1) return false;
      all.insert(*t.begin());
    }
    return true;
  }));
  EXPECT_EQ(all, (std::set<std::string>{"Vorn Ostrel1", "Vorn Ostrel2", "Vorn Ostrel3",
                                        "Vorn Ostrel4", "Vorn Ostrel5", "Vorn Ostrel6"}));
  EXPECT_EQ(AppTestAccess::gamesRunning(*app), 6);
}

#ifndef _WIN32
// ---- the real game program under a private X server ----
// (The Windows side starts its real game in the platform's own tests.)

class RealGame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One X server and one probe connection serve the whole suite. If the server has no display,
    // probe stays null and SetUp skips each test.
    xvfb = new testing::Xvfb();
    if (!xvfb->display().empty()) {
      // A game that inherits this environment opens its windows on the private server, not on the
      // user's screen.
      setenv("DISPLAY", xvfb->display().c_str(), 1);
      probe = XOpenDisplay(xvfb->display().c_str());
    }
  }
  static void TearDownTestSuite() {
    // The connection is closed before the server it belongs to is destroyed.
    if (probe) XCloseDisplay(probe);
    probe = nullptr;
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    if (!probe) GTEST_SKIP() << "Xvfb is not available";
    dir = makeTempDir("Real Game " +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    setenv("XDG_CONFIG_HOME", dir.parent_path().c_str(), 1);
    fs::copy_file(VORN_TEST_GAME, dir / "Ostrel.exe", fs::copy_options::overwrite_existing);
    Platform p;
    p.processStarter = std::make_shared<LinuxProcessStarter>();
    p.windowTitles = std::make_shared<X11TitleKeeper>(xvfb->display());
    app = NewApp(Config{"http://127.0.0.1:1", dir.string()}, p);
    AppTestAccess::setShell(*app, shell);
    AppTestAccess::setReady(*app, true);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has skipped; the app was not made then and there
    // is nothing to undo.
    if (!app) return;
    for (int pid : pids()) command("quit", pid);
    EXPECT_TRUE(eventually([&] { return AppTestAccess::gamesRunning(*app) == 0; }, 10s));
    fs::remove_all(dir.parent_path());
  }

  // Pids of the started games that have their windows up.
  std::vector<int> pids() {
    std::vector<int> out;
    for (auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      // The prefix is six characters long, so ready-4711 yields 4711.
      if (n.rfind("ready-", 0) == 0) out.push_back(std::stoi(n.substr(6)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The file's name alone carries the command, as in quit-4711. commandTaken waits for the file to
  // vanish, the sign that the game has picked it up.
  void command(const std::string& cmd, int pid) {
    std::ofstream(dir / (cmd + "-" + std::to_string(pid)));
  }
  bool commandTaken(const std::string& cmd, int pid) {
    return eventually([&] { return !fs::exists(dir / (cmd + "-" + std::to_string(pid))); });
  }
  std::vector<testing::ProbedWindow> windows(int pid) {
    return testing::windowsOf(probe, static_cast<uint32_t>(pid));
  }
  // True once every window of pid that is viewable has the title (both properties).
  bool titled(int pid, const std::string& title, size_t wantViewable) {
    return eventually([&] {
      size_t n = 0;
      for (auto& w : windows(pid)) {
        if (!w.viewable) continue;
        if (w.netName != title || w.wmName != title) return false;
        ++n;
      }
      // The exact count keeps this from succeeding with no window at all, or before a newly shown
      // window has become viewable.
      return n == wantViewable;
    });
  }
  // The fallback text matches no expected title, so a missing window fails the comparison with a
  // readable value.
  std::string hiddenTitle(int pid) {
    for (auto& w : windows(pid))
      if (!w.viewable) return w.wmName;
    return "<none>";
  }
  bool called(const std::string& what) {
    auto c = shell->calls();
    return std::find(c.begin(), c.end(), what) != c.end();
  }

  static testing::Xvfb* xvfb;
  static Display* probe;
  fs::path dir;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  AppPtr app;
};
testing::Xvfb* RealGame::xvfb = nullptr;
Display* RealGame::probe = nullptr;

TEST_F(RealGame, StartsTheGameAndKeepsItsTitle) {
  AppTestAccess::setCloseOnStart(*app, false);
  ASSERT_FALSE(app->StartGame());
  ASSERT_TRUE(eventually([&] { return pids().size() == 1; }));
  int pid = pids()[0];

  // Its arguments and working directory, with blanks in the path.
  std::ifstream rec(dir / ("launch-" + std::to_string(pid) + ".txt"));
  std::stringstream ss;
  ss << rec.rdbuf();
  EXPECT_EQ(ss.str(), (dir / "Ostrel.exe").string() + "\nVorn_Run\ncwd=" + dir.string() + "\n");

  EXPECT_TRUE(titled(pid, "Vorn Ostrel1", 1));
  // The game renames its window: the title comes back within a few ticks.
  command("retitle", pid);
  // The window already has the right title at this point, so checking before the game took the
  // command could pass without any rename having happened.
  ASSERT_TRUE(commandTaken("retitle", pid));
  EXPECT_TRUE(titled(pid, "Vorn Ostrel1", 1));
  // Its hidden window keeps its own title until it is shown.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(hiddenTitle(pid), "Ostrel Second");
  command("map2", pid);
  ASSERT_TRUE(commandTaken("map2", pid));
  EXPECT_TRUE(titled(pid, "Vorn Ostrel1", 2));

  // A second game keeps its own title, and the first keeps its.
  ASSERT_FALSE(app->StartGame());
  ASSERT_TRUE(eventually([&] { return pids().size() == 2; }));
  // The list is sorted by number and process ids can wrap around, so the new game is not
  // necessarily the second entry.
  int pid2 = pids()[0] == pid ? pids()[1] : pids()[0];
  EXPECT_TRUE(titled(pid2, "Vorn Ostrel2", 1));
  // Lets at least two 250 ms ticks pass, time enough for one watcher to overwrite the other game's
  // title if it picked the wrong windows.
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(titled(pid, "Vorn Ostrel1", 2));
  EXPECT_TRUE(titled(pid2, "Vorn Ostrel2", 1));

  command("quit", pid);
  ASSERT_TRUE(eventually([&] { return AppTestAccess::gamesRunning(*app) == 1; }));
  command("quit", pid2);
  ASSERT_TRUE(eventually([&] { return AppTestAccess::gamesRunning(*app) == 0; }));
  EXPECT_TRUE(shell->calls().empty());
  EXPECT_EQ(AppTestAccess::launchCount(*app), 2);
}

TEST_F(RealGame, CloseOnStartHidesAndQuitsWhenTheGameEnds) {
  AppTestAccess::setCloseOnStart(*app, true);
  ASSERT_FALSE(app->StartGame());
  EXPECT_EQ(shell->calls(), std::vector<std::string>{"hide"});
  ASSERT_TRUE(eventually([&] { return pids().size() == 1; }));
  int pid = pids()[0];
  EXPECT_TRUE(titled(pid, "Vorn Ostrel1", 1));
  command("quit", pid);
  EXPECT_TRUE(eventually([&] { return called("quit"); }));
}

TEST_F(RealGame, AGameThatExitsAtOnceStillEnds) {
  AppTestAccess::setCloseOnStart(*app, true);
  // Written before the start so that the program finds it. No quit command follows: the end of the
  // process alone must make the launcher quit.
  std::ofstream(dir / "mode") << "exit\n";
  ASSERT_FALSE(app->StartGame());
  EXPECT_TRUE(eventually([&] { return called("quit"); }));
  // Read without polling, because the count must have dropped before the launcher asks to quit.
  EXPECT_EQ(AppTestAccess::gamesRunning(*app), 0);
}

#endif

}  // namespace
}  // namespace vorn
