// The page bridge through a real WebKitGTK view: a test page (bridge_page/)
// calls the launcher's operations and subscribes to events, and the test reads
// what the page saw. Runs on a private Xvfb and without a session bus, so the
// shell's no-bus fallback is exercised too.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/app/bridge.h"
#include "core/update/download.h"
#include "core/base/json.h"
#include "platform/linux/shell/gtk_shell.h"
#include "platform/common/page_assets.h"
#include "support/webkit_view.h"
#include "support/xvfb.h"

namespace vorn {
const PageAssets& bridgeTestAssets();  // generated from tests/platform/bridge_page
}

namespace {

using vorn::Json;
using vorn::testing::closeWindowOf;
using vorn::testing::findWebView;

// Quotes, a backslash, a script end tag, a line separator and Thai: none of it
// may break out of the event script or arrive changed.
const std::string kTricky =
    "\"'`\\ </script> \u2028 '); window.results.injected = true; // กำลังตรวจสอบ";

struct Probe {
  std::string results;  // JSON text of window.results once it is done
  std::string failure;
  // Seen on the UI thread at the first turn of the loop, once the window exists.
  bool firstTurnSeen = false;
  bool shellSetAtFirstTurn = false;
  std::string ctypeLocale;   // what GTK took from the environment
  std::string numericPoint;  // the decimal point numbers are printed with
  std::string humanBytesText;
  std::chrono::steady_clock::time_point deadline;
};

// Polls the page until it has finished, then closes the window, which ends the shell.
gboolean poll(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  WebKitWebView* view = findWebView();
  if (!probe->firstTurnSeen) {
    probe->firstTurnSeen = true;
    probe->ctypeLocale = std::setlocale(LC_CTYPE, nullptr);
    probe->numericPoint = std::localeconv()->decimal_point;
    probe->humanBytesText = vorn::humanBytes(1572864);
  }
  if (std::chrono::steady_clock::now() > probe->deadline) {
    probe->failure = "the page did not finish in time";
    if (view) closeWindowOf(view);
    return G_SOURCE_REMOVE;
  }
  if (!view) return G_SOURCE_CONTINUE;
  static const char* kRead =
      "window.results && window.results.done ? JSON.stringify(window.results) : ''";
  webkit_web_view_evaluate_javascript(
      view, kRead, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* probe = static_cast<Probe*>(data);
        auto* view = WEBKIT_WEB_VIEW(source);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
        if (!value) return;
        if (jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          if (text && *text && probe->results.empty()) {
            probe->results = text;
            closeWindowOf(view);
          }
          g_free(text);
        }
        g_object_unref(value);
      },
      probe);
  return probe->results.empty() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

TEST(ShellBridge, PageCallsAndEventsThroughWebKit) {
  vorn::testing::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // No session bus: the shell must fall back to running on its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-bus", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // No configuration folder: saving the settings fails with a known text.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");

  // A user whose language writes numbers with a decimal comma.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // No runtime folder of our own: the one-per-user lock goes to a private one.
  const std::string runtimeDir = ::testing::TempDir() + "vorn-bridge-runtime";
  setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);

  vorn::AppPtr app = vorn::NewApp(vorn::Config{"http://127.0.0.1:9/download", "/nonexistent"});
  // The run that startup begins stays silent, so the page's first reads see
  // the initial values; runs the page starts send one status.
  auto runs = std::make_shared<std::atomic<int>>(0);
  app->setUpdateRunner([runs](vorn::App& a, const vorn::ContextPtr&) {
    if ((*runs)++ == 0) return false;
    vorn::Status s;
    s.Stage = "checking";
    s.Message = kTricky;
    s.Percent = 42.5;
    s.Detail = "1/2";
    a.emit(s);
    return false;
  });

  vorn::ShellOptions options;
  options.singleInstanceId = "vorn-bridge-test";
  options.title = "Vorn Launcher";
  options.width = 960;
  options.height = 540;
  options.assets = &vorn::bridgeTestAssets();

  Probe probe;
  probe.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // The first turn of the loop comes right after the window was made and the
  // page load began: the launcher must have its shell by then.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<std::pair<Probe*, vorn::App*>*>(data);
        p->first->shellSetAtFirstTurn = p->second->shell() && p->second->runContext();
        return G_SOURCE_REMOVE;
      },
      new std::pair<Probe*, vorn::App*>(&probe, app.get()),
      [](gpointer data) { delete static_cast<std::pair<Probe*, vorn::App*>*>(data); });
  g_timeout_add(200, poll, &probe);
  // GApplication options on the command line are not the toolkit's: the
  // shell runs as usual instead of becoming a D-Bus service or printing help.
  char arg0[] = "shell_bridge_test";
  char arg1[] = "--gapplication-service";
  char arg2[] = "--help";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  vorn::Error err = vorn::runShell(app, 3, argv, options);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(probe.failure, "");
  EXPECT_TRUE(probe.shellSetAtFirstTurn);

  // Numbers keep the "C" form after GTK took the user's locale.
  EXPECT_EQ(probe.numericPoint, ".");
  EXPECT_EQ(probe.humanBytesText, "1.5 MB");
  if (probe.ctypeLocale.find("de_DE") == std::string::npos) {
    std::printf("note: locale de_DE.UTF-8 is not installed; the decimal-comma case ran in C\n");
  }

  Json r = Json::parse(probe.results, nullptr, false);
  ASSERT_TRUE(r.is_object()) << probe.results;
  ASSERT_FALSE(r.contains("failure")) << r["failure"];

  // The page's launcher object offers exactly the bridge's operations, in its order.
  EXPECT_EQ(r["operations"], Json(vorn::bridgeOperations()));

  // Answers arrive as records with every key.
  EXPECT_EQ(r["status"]["value"],
            Json::parse(R"({"stage":"connecting","message":"กำลังเชื่อมต่อเซิร์ฟเวอร์...",)"
                        R"("percent":0,"detail":"","speed":""})"))
      << r["status"];
  EXPECT_EQ(r["server"]["value"], Json::parse(R"({"state":"checking","players":-1})"));
  EXPECT_EQ(r["info"]["type"], "object");
  EXPECT_EQ(r["settings"]["value"], Json::parse(R"({"closeOnStart":true})"));

  // Refusals and failures reject with Error objects carrying the exact text.
  struct Rejection {
    const char* key;
    std::string message;
  };
  for (const Rejection& c : {
           Rejection{"wrongType", "SetCloseOnStart: argument 1 must be a boolean, got string"},
           Rejection{"wrongCount", "CurrentStatus: expected 0 arguments, got 1"},
           Rejection{"saveWithoutPath", "file does not exist"},
       }) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(r[c.key]["fulfilled"], false);
    EXPECT_EQ(r[c.key]["isError"], true);
    EXPECT_EQ(r[c.key]["message"], c.message);
  }
  // Arguments that are not JSON never reach the launcher.
  EXPECT_EQ(r["notJson"]["fulfilled"], false);
  EXPECT_EQ(r["notJson"]["isError"], true);

  // Events reach every handler, unchanged; unsent names fire nothing.
  Json sent = {{"stage", "checking"},
               {"message", kTricky},
               {"percent", 42.5},
               {"detail", "1/2"},
               {"speed", ""}};
  ASSERT_TRUE(r["firstEvents"].is_array() && !r["firstEvents"].empty()) << r;
  EXPECT_EQ(r["firstEvents"][0], sent);
  EXPECT_EQ(r["secondEvents"], r["firstEvents"]);
  EXPECT_FALSE(r.contains("neverFired"));
  EXPECT_FALSE(r.contains("injected"));
  EXPECT_EQ(r["afterEvent"]["value"], sent);
  EXPECT_EQ(r["overlapping"], 20);

  // Files are served with their type; a missing one fails so handlers fire.
  EXPECT_EQ(r["data"], Json::parse(R"({"served":true})"));
  EXPECT_EQ(r["dataType"], "application/json");
  EXPECT_EQ(r["missingImage"], "error");
  EXPECT_EQ(r["missingScript"], "error");
}

}  // namespace
