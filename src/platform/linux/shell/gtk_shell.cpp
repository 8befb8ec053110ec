// The Linux shell: wires the application, window, page view, scheme, bridge
// and dragging together, and implements what the launcher asks of a shell.
#include "platform/linux/shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/instance_lock.h"
#include "platform/common/bridge_script.h"
#include "platform/linux/shell/glib_handle.h"
#include "platform/linux/shell/main_loop.h"
#include "platform/linux/shell/page_bridge.h"
#include "platform/linux/shell/page_scheme.h"
#include "platform/linux/shell/page_view.h"
#include "platform/linux/shell/shell_application.h"
#include "platform/linux/shell/shell_window.h"
#include "platform/linux/shell/webkit_check.h"
#include "platform/linux/shell/window_drag.h"

namespace vorn {

namespace {

// Puts the pieces together: the application, its window, the page view with
// its bridge, and dragging. Implements the launcher's Shell.
class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(const AppPtr& app, const ShellOptions& options)
      : app_(app),
        options_(options),
        application_({[this] { createWindow(); }, [this] { activate(); },
                      [this](LaterStart start) { laterStart(std::move(start)); }}),
        bridge_(app, [this] { drag_.begin(window_.get()); }) {}

  // ---- Shell: callable from any thread ----
  void show() override {
    onUi([](GtkShell& s) { s.window_.present(); });
  }
  void unminimise() override {
    onUi([](GtkShell& s) { s.window_.unminimise(); });
  }
  void minimise() override {
    onUi([](GtkShell& s) { s.window_.minimise(); });
  }
  void hide() override {
    onUi([](GtkShell& s) { s.window_.hide(); });
  }
  void quit() override {
    onUi([](GtkShell& s) {
      if (s.running_) s.application_.quit();
    });
  }
  void sendEvent(const std::string& name, const std::string& payloadJson) override {
    // The script is made here, in the sending task; the UI thread only runs it.
    onUi([script = eventScript(name, payloadJson)](GtkShell& s) {
      if (s.view_) PageBridge::runEventScript(s.view_, script);
    });
  }
  Error openURL(const std::string& url) override {
    // Hands the URL to the desktop's default handler; no command line is built.
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
      return Error("open browser: " + messageOf(GErrorPtr(raw)));
    }
    return Error();
  }

  Error run(int argc, char** argv);

 private:
  // Runs fn on the UI thread, in the order of the calls, unless the shell is gone.
  void onUi(std::function<void(GtkShell&)> fn) {
    runOnMainLoop([self = weak_from_this(), fn = std::move(fn)] {
      if (auto s = self.lock()) fn(*s);
    });
  }

  void createWindow();
  void activate();
  void laterStart(LaterStart start);

  std::weak_ptr<App> app_;  // the App owns the shell through startup; no cycle
  ShellOptions options_;

  // UI thread only.
  ShellApplication application_;
  ShellWindow window_;
  WindowDrag drag_;
  PageBridge bridge_;
  WebKitWebView* view_ = nullptr;
  bool running_ = false;
  bool started_ = false;
};

Error GtkShell::run(int argc, char** argv) {
  chooseWebKitRenderer();
  const std::string id = applicationIdFor(options_.singleInstanceId);
  const bool validId = g_application_id_is_valid(id.c_str());
  // Read when the toolkit creates a window. GTK 3 on Wayland sends the program
  // name, not the application id, as the window's app_id: make them one.
  if (validId && g_strcmp0(g_get_prgname(), id.c_str()) != 0) g_set_prgname(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Error(std::string("gtk: cannot open display") +
                 (display && *display ? std::string(" ") + display : std::string()));
  }
  // GTK has taken the locale from the environment; numbers the launcher prints
  // and parses keep the "C" form whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
  // After the toolkit's start, which derives a class from the program name.
  if (!options_.windowClass.empty()) gdk_set_program_class(options_.windowClass.c_str());
  if (!validId) {
    return Error("gtk: invalid single-instance identity \"" + options_.singleInstanceId + "\"");
  }
  const char* program = argc > 0 && argv[0] ? argv[0] : "vorn-launcher";

  if (Error e = application_.registerAs(id)) return e;
  // The application goes when the run ends, whoever still holds the shell.
  struct CloseOnReturn {
    ShellApplication& application;
    ~CloseOnReturn() { application.close(); }
  } closeOnReturn{application_};
  if (application_.isRemote()) {
    // Another instance holds the lock: it receives our start and we end.
    if (application_.run(program) != 0) {
      return Error("gtk: the running instance did not take the hand-over");
    }
    return Error();
  }
  // The running instance may sit on another session bus or on none (started
  // from a shell without one): a lock file per user catches that case too.
  // When no lock file can be made at all, the launcher runs without it.
  InstanceLock userLock(
      instanceLockDir(g_getenv("XDG_RUNTIME_DIR"), g_getenv("XDG_CACHE_HOME"), g_getenv("HOME")),
      options_.singleInstanceId);
  if (userLock.state() == InstanceLock::State::busy) {
    if (options_.log) {
      options_.log("another launcher is already running for this user (lock " + userLock.path() +
                   "); this start ends");
    }
    return Error();
  }
  if (Error e = checkWebKitRuntime()) return e;

  running_ = true;
  application_.run(program);

  // The loop has ended: close the window if it still exists, then let the
  // launcher cancel its work.
  window_.destroy();
  drag_.reset();
  running_ = false;
  if (started_) {
    if (auto a = app_.lock()) a->shutdown();
  }
  return Error();
}

void GtkShell::activate() {
  if (window_.get()) {
    window_.present();
  } else {
    createWindow();
  }
}

void GtkShell::laterStart(LaterStart start) {
  // The window comes forward with the later start's token; the launcher
  // decides the rest off the UI thread.
  window_.setActivationToken(std::move(start.activationToken));
  if (auto a = app_.lock()) {
    runTask([a, args = std::move(start.args), dir = std::move(start.workingDir)] {
      a->onSecondInstance(args, dir);
    });
  }
}

void GtkShell::createWindow() {
  if (window_.get()) return;
  window_.create(application_.get(), options_.title, options_.width, options_.height,
                 [this] { view_ = nullptr; });
  blockBrowserShortcuts(window_.get());

  GObjectPtr<WebKitUserContentManager> content = bridge_.newContentManager();
  view_ = newPageView(options_.assets, content.get());
  drag_.watch(GTK_WIDGET(view_));
  gtk_widget_set_size_request(GTK_WIDGET(view_), options_.width, options_.height);
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
  // The launcher gets its shell and run context here, on the UI thread, before
  // the page can make its first call; only its tasks start once the load runs.
  AppPtr a = started_ ? nullptr : app_.lock();
  if (a) a->bindShell(shared_from_this());
  webkit_web_view_load_uri(view_, pageStartUri().c_str());
  gtk_widget_show_all(GTK_WIDGET(window_.get()));

  if (a) {
    started_ = true;
    auto self = shared_from_this();
    if (!runTask([a, self] { a->startup(self); })) a->startup(self);
  }
}

}  // namespace

std::string applicationIdFor(const std::string& singleInstanceId) {
  return "com.vornostrel." + singleInstanceId;
}

Error runShell(const AppPtr& app, int argc, char** argv, const ShellOptions& options) {
  auto shell = std::make_shared<GtkShell>(app, options);
  return shell->run(argc, argv);
}

}  // namespace vorn
