// The launcher's own page in the launcher's own engine: the real shell shows
// the compiled-in page in WebKitGTK, and the texts of the bottom band are
// measured there (the same measurements the Chromium page tests make), since
// the two engines lay Thai text out differently.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/app/app.h"
#include "core/base/json.h"
#include "platform/linux/shell/gtk_shell.h"
#include "platform/common/page_assets.h"
#include "support/webkit_view.h"
#include "support/xvfb.h"

namespace {

using vorn::Json;
using vorn::testing::closeWindowOf;
using vorn::testing::findWebView;

// Lives on the test's stack and is shared by pointer with the timer and the script's callback, so
// it has to outlast runShell. The test reads results and failure only after the shell has
// returned.
struct Probe {
  std::string script;   // defines the measurements, then reports them as JSON text
  std::string results;  // that text, once the page answered
  std::string failure;
  // True while a call is under way, and again for good once results are in; false lets the next
  // tick ask.
  bool asked = false;
  std::chrono::steady_clock::time_point deadline;
};

// Waits for the page to load and its fonts to settle, then runs the script once.
gboolean poll(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  WebKitWebView* view = findWebView();
  // Tested ahead of the asked flag, so a call that gets no answer still runs into the deadline.
  if (std::chrono::steady_clock::now() > probe->deadline) {
    probe->failure = "the page did not answer in time";
    if (view) closeWindowOf(view);
    return G_SOURCE_REMOVE;
  }
  if (!view || probe->asked) return G_SOURCE_CONTINUE;
  // An empty string means the page is not ready and the next tick asks again. The wait for
  // document.fonts.ready matters because widths taken with a fallback font would differ. The probe
  // script is pasted into the function body, ahead of the call to window.__fitReport.
  const std::string script =
      "return (async () => {"
      "  if (document.readyState !== 'complete' || typeof render !== 'function') return '';"
      "  await document.fonts.ready;" +
      probe->script + "  return JSON.stringify(window.__fitReport());"
                      "})()";
  probe->asked = true;
  // Runs the text as a function body and waits for the promise it returns, so the callback
  // receives the final string.
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* probe = static_cast<Probe*>(data);
        auto* view = WEBKIT_WEB_VIEW(source);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
        // Cleared before the outcome is looked at, so an empty answer leads to another try;
        // success sets it back.
        probe->asked = false;
        if (error) {
          probe->failure = error->message;
          g_error_free(error);
          closeWindowOf(view);
          return;
        }
        if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          if (text && *text) {
            probe->results = text;
            probe->asked = true;  // done
            closeWindowOf(view);
          }
          g_free(text);
        }
        if (value) g_object_unref(value);
      },
      probe);
  return G_SOURCE_CONTINUE;
}

TEST(PageWebKit, BottomBandTextsAreNeitherCutNorCovered) {
  std::ifstream in(VORN_FIT_PROBE);
  ASSERT_TRUE(in) << VORN_FIT_PROBE;
  std::stringstream buf;
  buf << in.rdbuf();

  vorn::testing::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // An address with no bus behind it makes the shell run on its own, so a launcher already open on
  // the desktop is not involved.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-bus", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");

  vorn::AppPtr app = vorn::NewApp(vorn::Config{"http://127.0.0.1:9/download", "/nonexistent"});
  app->setUpdateRunner([](vorn::App&, const vorn::ContextPtr&) { return false; });

  vorn::ShellOptions options;
  options.singleInstanceId = "vorn-page-webkit-test";
  options.title = "Vorn Launcher";
  options.width = 960;
  options.height = 540;
  options.assets = &vorn::pageAssets();

  Probe probe;
  probe.script = buf.str();
  probe.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The timer has to be set before runShell, which blocks until poll closes the window.
  g_timeout_add(300, poll, &probe);
  char arg0[] = "page_webkit_test";
  char* argv[] = {arg0, nullptr};
  vorn::Error err = vorn::runShell(app, 1, argv, options);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(probe.failure, "");

  // With exceptions off, malformed or empty text gives a discarded value, which fails the
  // is_object check and prints the text.
  Json r = Json::parse(probe.results, nullptr, false);
  ASSERT_TRUE(r.is_object()) << probe.results;
  ASSERT_TRUE(r["failures"].is_array());
  EXPECT_TRUE(r["failures"].empty()) << r["failures"].dump(1) << "\n" << r["measured"].dump(1);
  // These figures are printed for a passing run too and decide nothing.
  for (const Json& m : r["measured"]) {
    std::printf("%s: line ends %.1f (START GAME from %.1f), detail %.1f px, speed %.1f px, row ends %.1f\n",
                m["name"].get<std::string>().c_str(), m["lineRight"].get<double>(),
                m["startLeft"].get<double>(), m["detailWidth"].get<double>(),
                m["speedWidth"].get<double>(), m["rowEnd"].get<double>());
  }
}

}  // namespace
