// A later start hands its activation token to the running instance, and the
// window comes back: the hand-over runs between this process (the running
// instance) and a copy of it started the way a desktop starts the launcher a
// second time, on a private session bus and X server. How the window comes
// back is seen on X11 (Xvfb) and, where weston is installed, on Wayland.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "platform/linux/shell/gtk_shell.h"
#include "platform/linux/shell/shell_application.h"
#include "platform/linux/shell/shell_window.h"
#include "support/xvfb.h"

namespace {

constexpr const char* kInstanceId = "vorn-handover-test";
constexpr const char* kChildFlag = "VORN_HANDOVER_LATER_START";

const std::string kLongTokenText(5000, 'a');
const char* const kLongToken = kLongTokenText.c_str();

// The environment of one later start: each variable set, or left out when empty.
struct StartCase {
  const char* name;
  const char* activationToken;  // XDG_ACTIVATION_TOKEN
  const char* startupId;        // DESKTOP_STARTUP_ID
  const char* want;             // the token the running instance receives
};

const StartCase kCases[] = {
    {"wayland token", "wl-token-1", "", "wl-token-1"},
    {"x11 startup id", "", "vorn-start_TIME42", "vorn-start_TIME42"},
    {"both, the Wayland one wins", "wl-token-2", "vorn-start_TIME43", "wl-token-2"},
    {"none", "", "", ""},
    {"a token too long to be one", kLongToken, "", ""},
};

struct HandOver {
  GMainLoop* loop = nullptr;
  vorn::ShellApplication* application = nullptr;
  size_t next = 0;  // the case whose start runs now
  std::vector<std::optional<vorn::LaterStart>> received{std::size(kCases)};
  std::vector<int> status = std::vector<int>(std::size(kCases), -1);
  std::string failure;
};

void startNext(HandOver& run);

void onChildExit(GPid pid, gint status, gpointer data) {
  auto& run = *static_cast<HandOver*>(data);
  g_spawn_close_pid(pid);
  run.status[run.next] = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
  ++run.next;
  startNext(run);
}

// Starts the case's later start: this test program, running the test below
// that only calls the shell, with the case's environment.
void startNext(HandOver& run) {
  if (run.next == std::size(kCases)) {
    run.application->quit();
    return;
  }
  const StartCase& c = kCases[run.next];
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, kChildFlag, "1", TRUE);
  env = g_environ_unsetenv(env, "XDG_ACTIVATION_TOKEN");
  env = g_environ_unsetenv(env, "DESKTOP_STARTUP_ID");
  if (*c.activationToken)
    env = g_environ_setenv(env, "XDG_ACTIVATION_TOKEN", c.activationToken, TRUE);
  if (*c.startupId) env = g_environ_setenv(env, "DESKTOP_STARTUP_ID", c.startupId, TRUE);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ShellHandover.LaterStartChild";
  char* argv[] = {self.data(), filter.data(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                     &error)) {
    run.failure = error ? error->message : "spawn failed";
    g_clear_error(&error);
    run.application->quit();
  } else {
    g_child_watch_add(pid, onChildExit, &run);
  }
  g_strfreev(env);
}

// Runs only as the later start the test below makes.
TEST(ShellHandover, LaterStartChild) {
  // Outside the scenario there is nothing to check. Not a skip: the suite is
  // one test entry, and a skip here would report the whole entry as skipped.
  if (!std::getenv(kChildFlag)) return;
  vorn::AppPtr app = vorn::NewApp(vorn::Config{"http://127.0.0.1:9/download", "/nonexistent"});
  vorn::ShellOptions options;
  options.singleInstanceId = kInstanceId;
  options.title = "Vorn Launcher";
  char arg0[] = "vorn-launcher";
  char* argv[] = {arg0, nullptr};
  vorn::Error err = vorn::runShell(app, 1, argv, options);
  ASSERT_FALSE(err) << err.text();
}

TEST(ShellHandover, LaterStartPassesItsActivationToken) {
  if (std::getenv(kChildFlag)) GTEST_SKIP();
  vorn::testing::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("NO_AT_BRIDGE", "1", 1);
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);  // sets DBUS_SESSION_BUS_ADDRESS for us and the later starts
  setenv("DISPLAY", xvfb.display().c_str(), 1);  // which it has unset
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  HandOver run;
  vorn::ShellApplication application({
      [&run] {
        // The running instance: stay up while the later starts come in.
        g_application_hold(G_APPLICATION(run.application->get()));
        startNext(run);
      },
      nullptr,
      [&run](vorn::LaterStart start) {
        if (run.next < std::size(kCases)) run.received[run.next] = std::move(start);
      },
  });
  run.application = &application;
  ASSERT_FALSE(application.registerAs(vorn::applicationIdFor(kInstanceId)));
  ASSERT_FALSE(application.isRemote());
  guint timeout = g_timeout_add_seconds(
      120,
      [](gpointer data) -> gboolean {
        auto& run = *static_cast<HandOver*>(data);
        run.failure = "the later starts did not end in time";
        run.application->quit();
        return G_SOURCE_REMOVE;
      },
      &run);
  application.run("shell_handover_test");
  g_source_remove(timeout);
  application.close();
  g_test_dbus_stop(bus);  // down would wait for every connection to the bus to go
  g_object_unref(bus);

  ASSERT_EQ(run.failure, "");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    EXPECT_EQ(run.status[i], 0) << "the later start did not end with success";
    ASSERT_TRUE(run.received[i].has_value()) << "the running instance did not hear of it";
    EXPECT_EQ(run.received[i]->activationToken, kCases[i].want);
    EXPECT_TRUE(run.received[i]->args.empty());
    EXPECT_FALSE(run.received[i]->workingDir.empty());
  }
}

// ---- the window brought back ----

constexpr const char* kWindowChildFlag = "VORN_WINDOW_SCENARIO_RESULT";

struct WindowScenario {
  vorn::ShellApplication* application = nullptr;
  vorn::ShellWindow window;
  int ticks = 0;
  bool broughtBack = false;
  int unmaps = 0;
  int maps = 0;
  std::string result;  // "<unmaps> <maps> <mapped>" a second after bringing it back
};

// Every 100 ms: once the window is up, brings it back the way a later start
// does (unminimise, then present with the later start's token), then looks
// at it a second later.
gboolean windowStep(gpointer data) {
  auto& s = *static_cast<WindowScenario*>(data);
  ++s.ticks;
  GtkWidget* w = GTK_WIDGET(s.window.get());
  if (!s.broughtBack) {
    if (!gtk_widget_get_mapped(w)) {
      if (s.ticks < 100) return G_SOURCE_CONTINUE;
      s.application->quit();
      return G_SOURCE_REMOVE;
    }
    g_signal_connect(w, "unmap",
                     G_CALLBACK(+[](GtkWidget*, gpointer n) { ++*static_cast<int*>(n); }),
                     &s.unmaps);
    g_signal_connect(w, "map", G_CALLBACK(+[](GtkWidget*, gpointer n) { ++*static_cast<int*>(n); }),
                     &s.maps);
    s.window.setActivationToken("later-start-token");
    s.window.unminimise();
    s.window.present();
    s.broughtBack = true;
    s.ticks = 0;
    return G_SOURCE_CONTINUE;
  }
  if (s.ticks < 10) return G_SOURCE_CONTINUE;
  s.result = std::to_string(s.unmaps) + " " + std::to_string(s.maps) + " " +
             std::to_string(gtk_widget_get_mapped(w) ? 1 : 0);
  s.application->quit();
  return G_SOURCE_REMOVE;
}

// Runs only as the window scenario's own process, on the display its
// environment names; writes "<unmaps> <maps> <mapped at the end>".
TEST(ShellHandover, WindowScenarioChild) {
  const char* result = std::getenv(kWindowChildFlag);
  if (!result) return;  // outside the scenario: nothing to check (see above)
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  WindowScenario s;
  vorn::ShellApplication application({
      [&s] {
        s.window.create(s.application->get(), "Vorn Launcher", 320, 200, nullptr);
        gtk_widget_show_all(GTK_WIDGET(s.window.get()));
        g_timeout_add(100, windowStep, &s);
      },
      nullptr,
      nullptr,
  });
  s.application = &application;
  ASSERT_FALSE(application.registerAs("com.vornostrel.vorn-window-test"));
  application.run("shell_handover_test");
  s.window.destroy();
  application.close();
  std::ofstream(result) << s.result << "\n";
}

// A headless weston on a socket of its own, stopped when the object goes away.
class Weston {
 public:
  Weston() {
    if (system("command -v weston >/dev/null 2>&1") != 0) return;
    runtimeDir_ = ::testing::TempDir() + "vorn-weston-" + std::to_string(getpid());
    mkdir(runtimeDir_.c_str(), 0700);
    socket_ = "vorn-test-" + std::to_string(getpid());
    gchar** env = g_environ_setenv(g_get_environ(), "XDG_RUNTIME_DIR", runtimeDir_.c_str(), TRUE);
    std::string socketArg = "--socket=" + socket_;
    char* argv[] = {const_cast<char*>("weston"), const_cast<char*>("--backend=headless-backend.so"),
                    socketArg.data(), const_cast<char*>("--idle-time=0"), nullptr};
    gboolean ok = g_spawn_async(
        nullptr, argv, env,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &pid_, nullptr);
    g_strfreev(env);
    if (!ok) return;
    const std::string path = runtimeDir_ + "/" + socket_;
    for (int i = 0; i < 100 && access(path.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    running_ = access(path.c_str(), F_OK) == 0;
  }
  ~Weston() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
  }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  bool running() const { return running_; }
  const std::string& socket() const { return socket_; }
  const std::string& runtimeDir() const { return runtimeDir_; }

 private:
  GPid pid_ = 0;
  bool running_ = false;
  std::string runtimeDir_;
  std::string socket_;
};

// Runs the window scenario in a process of its own with extra environment;
// "<unmaps> <maps> <mapped>", or empty when it failed.
std::string runWindowScenario(const std::vector<std::pair<std::string, std::string>>& vars) {
  const std::string result = ::testing::TempDir() + "vorn-window-scenario";
  std::remove(result.c_str());
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, kWindowChildFlag, result.c_str(), TRUE);
  // No session bus: the application runs on its own.
  env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-bus", TRUE);
  env = g_environ_setenv(env, "NO_AT_BRIDGE", "1", TRUE);
  for (const auto& [name, value] : vars) {
    env = value.empty() ? g_environ_unsetenv(env, name.c_str())
                        : g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
  }
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ShellHandover.WindowScenarioChild";
  char* argv[] = {self.data(), filter.data(), nullptr};
  gint status = 0;
  gboolean ok = g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                             nullptr, &status, nullptr);
  g_strfreev(env);
  std::ifstream in(result);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(result.c_str());
  if (!ok || !g_spawn_check_wait_status(status, nullptr)) return "";
  std::string line = text.str();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// On X11 the window manager brings a minimised window back: the window stays
// mapped and is deiconified and presented. Wayland has no such request, so
// there the window is hidden and shown again, once.
TEST(ShellHandover, WindowComesBackOnX11AndWayland) {
  if (std::getenv(kWindowChildFlag) || std::getenv(kChildFlag)) GTEST_SKIP();
  vorn::testing::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  EXPECT_EQ(runWindowScenario(
                {{"GDK_BACKEND", "x11"}, {"DISPLAY", xvfb.display()}, {"WAYLAND_DISPLAY", ""}}),
            "0 0 1")
      << "X11";

  Weston weston;
  if (!weston.running()) {
    std::printf("note: weston is not available; the Wayland case did not run\n");
    return;
  }
  EXPECT_EQ(runWindowScenario({{"GDK_BACKEND", "wayland"},
                               {"WAYLAND_DISPLAY", weston.socket()},
                               {"XDG_RUNTIME_DIR", weston.runtimeDir()},
                               {"DISPLAY", ""}}),
            "1 1 1")
      << "Wayland";
}

}  // namespace
