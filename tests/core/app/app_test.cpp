/*
 * Exercises the launcher's App object without a window, a browser or a real update. A FakeShell
 * records the calls and events that reach it, and the runner passed to setUpdateRunner takes the
 * place of the update itself. Startup binds the shell and starts that runner on another thread, so
 * the tests poll for its effects, while calls such as emit are checked as soon as they return.
 * GatedRun holds a run open so that the running and ready flags can be read midway; shutdown then
 * cancels the run's context and waits for the task to end.
 */
#include "core/app/app.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "core/base/task.h"
#include "core/info/content.h"
#include "core/update/messages.h"
#include "support/app_test_access.h"
#include "support/fake_shell.h"
#include "support/portable.h"
#include "support/log_capture.h"
#include "support/thread_count.h"

namespace vorn {

namespace {

using testing::FakeShell;
using namespace std::chrono_literals;

// Every test gets an empty config home, so a setting saved by one test cannot be read by another.
// The folder is removed after the test body has returned, when the apps held in its local
// variables are already gone.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configDir = test::makeTempDir("vorn-app");
    ASSERT_FALSE(configDir.empty());
    test::setConfigHome(configDir);
  }
  void TearDown() override { std::filesystem::remove_all(std::filesystem::u8path(configDir)); }
  std::string configDir;
};

// The HTTP library's global set-up belongs on the main thread, before any
// task of the launcher makes a request (the info fetch does).
class HttpLibrary : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. The variable
// exists to make the registration happen during static initialisation, before the tests run.
const auto* const httpLibrary = ::testing::AddGlobalTestEnvironment(new HttpLibrary);

using test::LogCapture;

// A run that blocks until released (or cancelled, as a real run would end),
// then reports the given result.
class GatedRun {
 public:
  // The runner captures the shared state by value and not the GatedRun, so a run still in progress
  // keeps its state alive when the test leaves early and the gate is destroyed before the app.
  App::UpdateRunner runner() {
    auto st = state;
    return [st](App&, const ContextPtr& ctx) {
      // Counted before the wait, so a test that sees runs() reach 1 knows the run has started and
      // is being held.
      ++st->runs;
      // Waiting in 5 ms slices lets the run notice a cancel. A plain get() would block for good
      // when the gate is never released, and shutdown, which waits for the task, would block with
      // it.
      while (st->future.wait_for(5ms) != std::future_status::ready)
        if (ctx->cancelled()) return false;
      return st->future.get();
    };
  }
  // Call at most once per gate: a second set_value on the same promise throws. Releasing after
  // shutdown does no harm, as the cancelled run has ended and the value goes unread.
  void release(bool result) { state->result.set_value(result); }
  int runs() const { return state->runs; }

 private:
  struct State {
    std::promise<bool> result;
    // Initialised from result, which must therefore stay declared above it. It is a shared future
    // because get() may then be called by more than one run; once released, a later run with the
    // same gate ends at once with the same value.
    std::shared_future<bool> future = result.get_future().share();
    std::atomic<int> runs{0};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

// Starts the launcher with a run that waits for the test to release it.
void startWithGate(const AppPtr& app, const std::shared_ptr<FakeShell>& shell, GatedRun& gate) {
  // The runner has to be in place before startup, which starts the run straight away.
  app->setUpdateRunner(gate.runner());
  app->startup(shell);
}

// Polls f on the calling thread until it holds, for up to 500 tries 10 ms apart, about five
// seconds. A condition that comes true early costs little time, and one that never does gives
// false instead of a hang.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(AppTest, InitialValues) {
  AppPtr app = NewApp(Config{"http://x", "/g"});
  Status s = app->CurrentStatus();
  EXPECT_EQ(s, (Status{"connecting", msg::kConnecting, 0, "", ""}));
  EXPECT_EQ(
      Json(s).dump(),
      R"({"stage":"connecting","message":"กำลังเชื่อมต่อเซิร์ฟเวอร์...","percent":0,"detail":"","speed":""})");
  EXPECT_EQ(app->ServerStatus(), (ServerState{"checking", -1}));
  EXPECT_EQ(Json(app->ServerStatus()).dump(), R"({"state":"checking","players":-1})");
  EXPECT_EQ(app->GetLauncherInfo(), defaultInfo());
  EXPECT_TRUE(app->GetSettings().CloseOnStart);
  EXPECT_FALSE(AppTestAccess::running(*app));
  EXPECT_FALSE(AppTestAccess::ready(*app));
}

TEST_F(AppTest, StartUpdateWhileRunningChangesNothing) {
  AppPtr app = NewApp(Config{"http://x", "/g"});
  auto shell = std::make_shared<FakeShell>();
  GatedRun gate;
  startWithGate(app, shell, gate);
  ASSERT_TRUE(eventually([&] { return gate.runs() == 1; }));
  EXPECT_TRUE(AppTestAccess::running(*app));
  app->StartUpdate();
  app->StartUpdate();
  // That something does not happen cannot be polled for, so a wrongly started second run gets 50
  // ms to count itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.runs(), 1);
  EXPECT_TRUE(shell->eventsNamed("status").empty());
  gate.release(true);
  ASSERT_TRUE(eventually([&] { return !AppTestAccess::running(*app); }));
  // Read without polling once running has dropped, so the app must set ready no later than it
  // clears running.
  EXPECT_TRUE(AppTestAccess::ready(*app));

  // A new run after a successful one clears ready until it ends.
  GatedRun second;
  // A fresh gate is needed because the first one is already released and would let this run end at
  // once.
  app->setUpdateRunner(second.runner());
  app->StartUpdate();
  // Checked straight after the call, so StartUpdate itself must clear ready, not the task it
  // starts.
  EXPECT_FALSE(AppTestAccess::ready(*app));
  ASSERT_TRUE(eventually([&] { return second.runs() == 1; }));
  second.release(false);
  ASSERT_TRUE(eventually([&] { return !AppTestAccess::running(*app); }));
  EXPECT_FALSE(AppTestAccess::ready(*app));
  app->shutdown();
}

TEST_F(AppTest, RunGetsTheRunContextWhichShutdownCancels) {
  AppPtr app = NewApp(Config{"http://x", "/g"});
  std::promise<bool> sawCancel;
  app->setUpdateRunner([&](App&, const ContextPtr& ctx) {
    // Blocks until the context is cancelled, so the promise is fulfilled only if shutdown cancels
    // the very context the run was given.
    ctx->wait();
    sawCancel.set_value(ctx->err().is(ErrorKind::canceled));
    return false;
  });
  app->startup(std::make_shared<FakeShell>());
  app->shutdown();
  app->shutdown();  // safe more than once
  auto f = sawCancel.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST_F(AppTest, RefusedTaskStartsLeaveClickToRetryWorking) {
  LogCapture log;
  AppPtr app = NewApp(Config{"http://127.0.0.1:9", "/g"});
  auto shell = std::make_shared<FakeShell>();
  GatedRun gate;
  app->setUpdateRunner(gate.runner());
  // The system refuses the update task and the info task.
  testing::refuseThreadStarts(2);
  app->startup(shell);
  // The flag must be back to false after the refusal; otherwise the later click would count as a
  // start during a run and be ignored.
  EXPECT_FALSE(AppTestAccess::running(*app));
  EXPECT_EQ(gate.runs(), 0);
  const std::string refusal = "cannot start a task: Resource temporarily unavailable";
  // The order of the lines matters: the update task is tried before the info task.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"update: " + refusal, "info: " + refusal}));
  // The page gets the error stage, whose button retries.
  auto status = shell->eventsNamed("status");
  // Both refusals are logged, but only the one for the update sends a status to the page.
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(app->CurrentStatus(),
            (Status{"error", std::string(msg::kConnectFailed) + " (" + refusal + ")", 0, "", ""}));
  EXPECT_EQ(status[0].payload, Json(app->CurrentStatus()).dump());

  // The click: this time the run really starts, and a second click while it
  // runs changes nothing.
  app->StartUpdate();
  ASSERT_TRUE(eventually([&] { return gate.runs() == 1; }));
  EXPECT_TRUE(AppTestAccess::running(*app));
  app->StartUpdate();
  gate.release(true);
  ASSERT_TRUE(eventually([&] { return !AppTestAccess::running(*app); }));
  EXPECT_TRUE(AppTestAccess::ready(*app));
  EXPECT_EQ(gate.runs(), 1);
  app->shutdown();
}

TEST_F(AppTest, ShutdownWaitsForTheTasksItCancelled) {
  AppPtr app = NewApp(Config{"http://127.0.0.1:9", "/g"});
  std::atomic<bool> ended{false};
  app->setUpdateRunner([&](App&, const ContextPtr& ctx) {
    ctx->wait();
    // Without this delay the task could finish by luck before the check below, even if shutdown
    // returned right after cancelling.
    std::this_thread::sleep_for(100ms);  // winding down after the cancel
    ended = true;
    return false;
  });
  app->startup(std::make_shared<FakeShell>());
  app->shutdown();
  EXPECT_TRUE(ended);
}

TEST_F(AppTest, TasksDoNotOutliveTheApp) {
  const int before = test::threadCount();
  if (before < 0) GTEST_SKIP() << "no thread count on this system";
  std::atomic<int> runs{0};
  for (int i = 0; i < 5; ++i) {
    AppPtr app = NewApp(Config{"http://127.0.0.1:9", "/g"});
    app->setUpdateRunner([&](App&, const ContextPtr& ctx) {
      ++runs;
      ctx->wait();
      return false;
    });
    app->startup(std::make_shared<FakeShell>());
    // Makes sure the task is really running when the app goes out of scope. The counter spans all
    // five rounds, so the third one (i = 2) waits for 3.
    ASSERT_TRUE(eventually([&] { return runs == i + 1; }));
    // No shutdown: the last reference going cancels and joins.
  }
  // One more thread at most: the deadline timer the info fetch may start.
  EXPECT_LE(test::threadCountSettlingAt(before + 1), before + 1);
}

TEST_F(AppTest, FailedBrowserHandOverIsLogged) {
  LogCapture log;
  AppPtr app = NewApp(Config{"http://x", "/g"});
  auto shell = std::make_shared<FakeShell>();
  shell->openError = Error("no browser found");
  app->bindShell(shell);
  EXPECT_FALSE(app->OpenURL("https://example.com/a"));
  EXPECT_EQ(shell->calls(), std::vector<std::string>{"open https://example.com/a"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"open https://example.com/a: no browser found"});
}

TEST_F(AppTest, ShellBoundBeforeThePageLoadsStartsNothingUntilStartup) {
  AppPtr app = NewApp(Config{"http://x", "/g"});
  auto shell = std::make_shared<FakeShell>();
  GatedRun gate;
  app->setUpdateRunner(gate.runner());
  app->bindShell(shell);
  // The page's first calls find the shell and the run context in place.
  app->Minimise();
  EXPECT_EQ(shell->calls(), std::vector<std::string>{"minimise"});
  ContextPtr run = app->runContext();
  ASSERT_TRUE(run);
  // Leaves time for a run wrongly started by bindShell to show up in the count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.runs(), 0);

  // startup keeps both (they are set once) and starts the run on that context.
  app->startup(std::make_shared<FakeShell>());
  EXPECT_EQ(app->shell(), shell);
  EXPECT_EQ(app->runContext(), run);
  ASSERT_TRUE(eventually([&] { return gate.runs() == 1; }));
  app->shutdown();
  EXPECT_TRUE(run->err().is(ErrorKind::canceled));
  gate.release(false);
}

TEST_F(AppTest, EmitStoresThenSends) {
  AppPtr app = NewApp(Config{"http://x", "/g"});
  auto shell = std::make_shared<FakeShell>();
  GatedRun gate;
  startWithGate(app, shell, gate);
  Status s{"downloading", "กำลังดาวน์โหลด [1/2]", 42.5, "1.0 MB / 2.0 MB", "1.2 MB/s"};
  app->emit(s);
  EXPECT_EQ(app->CurrentStatus(), s);
  auto events = shell->eventsNamed("status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0].payload,
      R"({"stage":"downloading","message":"กำลังดาวน์โหลด [1/2]","percent":42.5,"detail":"1.0 MB / 2.0 MB","speed":"1.2 MB/s"})");

  app->setServerOnline(true);
  app->setServerOnline(false);
  auto server = shell->eventsNamed("server");
  ASSERT_EQ(server.size(), 2u);
  EXPECT_EQ(server[0].payload, R"({"state":"online","players":-1})");
  EXPECT_EQ(server[1].payload, R"({"state":"offline","players":-1})");
  EXPECT_EQ(app->ServerStatus(), (ServerState{"offline", -1}));
  gate.release(false);
  app->shutdown();
}

// Storing a status and sending it must act as one step. Otherwise one thread could store 1005,
// another store and send 2007, and the first then send 1005, leaving the page on 1005 while
// CurrentStatus says 2007. Each value w * 1000 + i is unique (0 to 199, 1000 to 1199 and so on),
// so a mismatch cannot hide behind equal payloads.
TEST_F(AppTest, ConcurrentEmitsLeavePageAndLastInAgreement) {
  AppPtr app = NewApp(Config{"http://x", "/g"});
  auto shell = std::make_shared<FakeShell>();
  GatedRun gate;
  startWithGate(app, shell, gate);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i)
        app->emit(Status{"checking", "m", double(w * 1000 + i), "", ""});
    });
  }
  for (auto& t : workers) t.join();
  auto events = shell->eventsNamed("status");
  // 4 threads times 200 emits: none may be dropped or merged.
  ASSERT_EQ(events.size(), 800u);
  EXPECT_EQ(events.back().payload, Json(app->CurrentStatus()).dump());
  gate.release(false);
  app->shutdown();
}

TEST_F(AppTest, SecondInstanceShowsWindowAndClearsHidden) {
  AppPtr app = NewApp(Config{"http://x", "/g"});
  auto shell = std::make_shared<FakeShell>();
  GatedRun gate;
  startWithGate(app, shell, gate);
  AppTestAccess::setHidden(*app, true);
  // The second instance's arguments are not taken over: the server URL checked below stays that of
  // the first.
  app->onSecondInstance({"--server=http://other"}, "/elsewhere");
  EXPECT_FALSE(AppTestAccess::hidden(*app));
  EXPECT_EQ(shell->calls(), (std::vector<std::string>{"unminimise", "show"}));
  EXPECT_EQ(app->config().ServerURL, "http://x");
  app->Minimise();
  app->Quit();
  EXPECT_EQ(shell->calls().back(), "quit");
  gate.release(false);
  app->shutdown();
}

TEST_F(AppTest, SetCloseOnStartSavesAndRemembers) {
  {
    AppPtr app = NewApp(Config{"http://x", "/g"});
    EXPECT_FALSE(app->SetCloseOnStart(false));
    EXPECT_FALSE(app->GetSettings().CloseOnStart);
  }
  // The default is true, so false here can only have come from the file the first app saved.
  AppPtr again = NewApp(Config{"http://x", "/g"});
  EXPECT_FALSE(again->GetSettings().CloseOnStart);
}

TEST_F(AppTest, OverlappingSavesEndWithTheValueInMemory) {
  AppPtr app = NewApp(Config{"http://x", "/g"});
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&, i] { EXPECT_FALSE(app->SetCloseOnStart(i % 2 == 0)); });
  }
  for (auto& t : callers) t.join();
  // Which of the 16 callers comes last is left to chance, so the file is compared with the value
  // in memory and not with a fixed one. A save that wrote an older value last would make them
  // differ.
  bool inMemory = app->GetSettings().CloseOnStart;
  EXPECT_EQ(loadSettings(configDir + "/VornLauncher/settings.json").CloseOnStart, inMemory);
}

TEST_F(AppTest, SetCloseOnStartWithoutConfigDirKeepsValueInMemory) {
  // The folder is settled when the app is made; it is back before the save.
  AppPtr app = [] {
    test::WithoutConfigHome gone;
    return NewApp(Config{"http://x", "/g"});
  }();
  Error e = app->SetCloseOnStart(false);
  // The failed save is reported, yet the new value is not rolled back and holds for this session.
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "file does not exist");
  EXPECT_FALSE(app->GetSettings().CloseOnStart);
}

}  // namespace
}  // namespace vorn
