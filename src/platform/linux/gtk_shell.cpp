// The GTK shell: application and single instance, the window, the web view and
// its policies, the page's files through a URI scheme, the bridge and window
// dragging.
#include "platform/linux/gtk_shell.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <clocale>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/bridge.h"
#include "platform/linux/bridge_script.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/shell_theme.h"
#include "platform/linux/webkit_check.h"

namespace vorn {

namespace {

constexpr const char* kScheme = "vorn";
constexpr const char* kHost = "app";

// Owners of the GLib references this file takes; each frees on every way out.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;
struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct GUriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

std::string messageOf(const GErrorPtr& e) { return e && e->message ? e->message : "unknown error"; }

// Starts fn on a detached task of its own. False when no thread could be made.
bool runDetached(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Keys that would make the view act like a browser (reload, zoom, find, print,
// history, developer tools, caret browsing, full screen). Editing keys stay.
bool isBrowserShortcut(guint key, GdkModifierType state) {
  const bool ctrl = state & GDK_CONTROL_MASK;
  const bool alt = state & GDK_MOD1_MASK;
  switch (key) {
    case GDK_KEY_F5:
    case GDK_KEY_F7:
    case GDK_KEY_F11:
    case GDK_KEY_F12:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
    case GDK_KEY_Refresh:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut:
    case GDK_KEY_Print:
      return true;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Home:
      return alt;
    default:
      break;
  }
  if (!ctrl) return false;
  switch (gdk_keyval_to_lower(key)) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
    case GDK_KEY_r:
    case GDK_KEY_p:
    case GDK_KEY_s:
    case GDK_KEY_o:
    case GDK_KEY_u:
    case GDK_KEY_f:
    case GDK_KEY_g:
    case GDK_KEY_n:
    case GDK_KEY_t:
    case GDK_KEY_l:
    case GDK_KEY_d:
    case GDK_KEY_h:
    case GDK_KEY_i:
    case GDK_KEY_j:
    case GDK_KEY_k:
      return true;
    case GDK_KEY_c:
      return state & GDK_SHIFT_MASK;  // Ctrl+Shift+C inspects; Ctrl+C copies
    default:
      return false;
  }
}

class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(const AppPtr& app, const ShellOptions& options) : app_(app), options_(options) {}

  // ---- Shell: callable from any thread ----
  void show() override {
    onUi([](GtkShell& s) {
      if (s.window_) gtk_window_present(s.window_);
    });
  }
  void unminimise() override {
    onUi([](GtkShell& s) {
      if (s.window_) gtk_window_deiconify(s.window_);
    });
  }
  void minimise() override {
    onUi([](GtkShell& s) {
      if (s.window_) gtk_window_iconify(s.window_);
    });
  }
  void hide() override {
    onUi([](GtkShell& s) {
      if (s.window_) gtk_widget_hide(GTK_WIDGET(s.window_));
    });
  }
  void quit() override {
    onUi([](GtkShell& s) {
      if (s.gapp_) g_application_quit(G_APPLICATION(s.gapp_));
    });
  }
  void sendEvent(const std::string& name, const std::string& payloadJson) override {
    // The script is made here, in the sending task; the UI thread only runs it.
    onUi([script = eventScript(name, payloadJson)](GtkShell& s) {
      if (!s.view_) return;
      webkit_web_view_evaluate_javascript(s.view_, script.data(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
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
    struct Task {
      std::weak_ptr<GtkShell> self;
      std::function<void(GtkShell&)> fn;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* task = static_cast<Task*>(p);
          if (auto self = task->self.lock()) task->fn(*self);
          return G_SOURCE_REMOVE;
        },
        new Task{weak_from_this(), std::move(fn)},
        [](gpointer p) { delete static_cast<Task*>(p); });
  }

  GtkApplication* newApplication(bool unique);
  void createWindow();
  WebKitWebView* createWebView();

  static gint onCommandLine(GApplication*, GApplicationCommandLine* cmd, gpointer self);
  static void onActivate(GApplication*, gpointer self);
  static void onWindowDestroyed(GtkWidget*, gpointer self);
  static void serveAsset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self);
  void startCall(JSCValue* message, WebKitScriptMessageReply* reply);
  void beginDrag();

  std::weak_ptr<App> app_;  // the App owns the shell through startup; no cycle
  ShellOptions options_;

  // UI thread only.
  GtkApplication* gapp_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkEvent* lastPress_ = nullptr;  // the primary press a drag would start from
  bool started_ = false;
};

GtkApplication* GtkShell::newApplication(bool unique) {
  const std::string id = applicationIdFor(options_.singleInstanceId);
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  GtkApplication* app = gtk_application_new(id.c_str(), flags);
  g_signal_connect(app, "command-line", G_CALLBACK(onCommandLine), this);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), this);
  return app;
}

Error GtkShell::run(int argc, char** argv) {
  chooseWebKitRenderer();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Error(std::string("gtk: cannot open display") +
                 (display && *display ? std::string(" ") + display : std::string()));
  }
  // GTK has taken the locale from the environment; numbers the launcher prints
  // and parses keep the "C" form whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
  if (!g_application_id_is_valid(applicationIdFor(options_.singleInstanceId).c_str())) {
    return Error("gtk: invalid single-instance identity \"" + options_.singleInstanceId + "\"");
  }
  // GApplication would read its own options (--gapplication-service, --help)
  // from the command line; the launcher ignores unknown arguments instead.
  char* programOnly[] = {argc > 0 && argv[0] ? argv[0] : const_cast<char*>("vorn-launcher"),
                         nullptr};

  GObjectPtr<GtkApplication> app(newApplication(true));
  GError* raw = nullptr;
  if (!g_application_register(G_APPLICATION(app.get()), nullptr, &raw)) {
    // Without a usable session bus there is no lock to share: run on our own
    // (the lock file below still keeps one instance per user).
    GErrorPtr ignored(raw);
    app.reset(newApplication(false));
    raw = nullptr;
    if (!g_application_register(G_APPLICATION(app.get()), nullptr, &raw)) {
      return Error("gtk: " + messageOf(GErrorPtr(raw)));
    }
  }
  if (g_application_get_is_remote(G_APPLICATION(app.get()))) {
    // Another instance holds the lock: it receives our start and we end.
    int status = g_application_run(G_APPLICATION(app.get()), 1, programOnly);
    if (status != 0) return Error("gtk: the running instance did not take the hand-over");
    return Error();
  }
  // The running instance may sit on another session bus or on none (started
  // from a shell without one): a lock file per user catches that case too.
  // When no lock file can be made at all, the launcher runs without it.
  InstanceLock userLock(instanceLockDir(g_getenv("XDG_RUNTIME_DIR"), g_getenv("XDG_CACHE_HOME"),
                                        g_getenv("HOME")),
                        options_.singleInstanceId);
  if (userLock.state() == InstanceLock::State::busy) {
    if (options_.log) {
      options_.log("another launcher is already running for this user (lock " + userLock.path() +
                   "); this start ends");
    }
    return Error();
  }
  if (Error e = checkWebKitRuntime()) return e;

  gapp_ = app.get();
  g_application_run(G_APPLICATION(app.get()), 1, programOnly);

  // The loop has ended: close the window if it still exists, then let the
  // launcher cancel its work.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (lastPress_) {
    gdk_event_free(lastPress_);
    lastPress_ = nullptr;
  }
  gapp_ = nullptr;
  if (started_) {
    if (auto a = app_.lock()) a->shutdown();
  }
  return Error();
}

gint GtkShell::onCommandLine(GApplication*, GApplicationCommandLine* cmd, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!g_application_command_line_get_is_remote(cmd)) {
    self->createWindow();
    return 0;
  }
  // A later start: hand its arguments (without the program name; a start
  // passes only its program name to GApplication, so there are none) and its
  // working directory to the launcher, off the UI thread.
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmd);
  std::string dir = cwd ? cwd : "";
  if (auto a = self->app_.lock()) {
    runDetached(
        [a, args = std::move(args), dir = std::move(dir)] { a->onSecondInstance(args, dir); });
  }
  return 0;
}

void GtkShell::onActivate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->window_) {
    gtk_window_present(self->window_);
  } else {
    self->createWindow();
  }
}

void GtkShell::onWindowDestroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
}

void GtkShell::createWindow() {
  if (window_) return;
  GtkWidget* win = gtk_application_window_new(gapp_);
  window_ = GTK_WINDOW(win);
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, FALSE);
  gtk_window_set_default_size(window_, options_.width, options_.height);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  // A see-through face: RGBA visual and a window that paints nothing itself.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
    gtk_widget_set_visual(win, rgba);
  }
  gtk_widget_set_app_paintable(win, TRUE);
  g_signal_connect(win, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_paint(cr);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(win, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                     return isBrowserShortcut(e->keyval, static_cast<GdkModifierType>(e->state));
                   }),
                   nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(onWindowDestroyed), this);
  applyShellTheme(window_);  // canvas colour before the first paint; themed popups

  view_ = createWebView();
  gtk_widget_set_size_request(GTK_WIDGET(view_), options_.width, options_.height);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_));
  // The launcher gets its shell and run context here, on the UI thread, before
  // the page can make its first call; only its tasks start once the load runs.
  AppPtr a = started_ ? nullptr : app_.lock();
  if (a) a->bindShell(shared_from_this());
  const std::string start = std::string(kScheme) + "://" + kHost + "/" + std::string(kStartPage);
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(win);

  if (a) {
    started_ = true;
    auto self = shared_from_this();
    if (!runDetached([a, self] { a->startup(self); })) a->startup(self);
  }
}

WebKitWebView* GtkShell::createWebView() {
  // Ephemeral: the page keeps no state, so nothing is written to disk.
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context.get(), kScheme, serveAsset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         kBridgeChannel, nullptr);
  const std::string script = bridgeScript(bridgeOperations());
  WebKitUserScript* user =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user);
  webkit_user_script_unref(user);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_enable_caret_browsing(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), "settings",
                                            settings.get(), nullptr));
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);

  // No context menu, no printing.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(
      view, "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }),
      nullptr);
  // The view shows the embedded page only: links elsewhere and new windows go
  // nowhere (the page opens web links through the launcher's browser call).
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(nav);
                     WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                     const char* uri = webkit_uri_request_get_uri(request);
                     const std::string own = std::string(kScheme) + "://" + kHost + "/";
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                         std::string(uri).rfind(own, 0) == 0) {
                       return FALSE;
                     }
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  // Zoom stays with pinch gestures only: Ctrl+wheel never reaches the view.
  g_signal_connect(view, "scroll-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer) -> gboolean {
                     return (e->state & GDK_CONTROL_MASK) != 0;
                   }),
                   nullptr);
  // Remember the primary press a drag would start from; forget it on release.
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkShell*>(data);
                     if (e->button == 8 || e->button == 9) return TRUE;  // history buttons
                     if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) {
                       return FALSE;
                     }
                     if (self->lastPress_) gdk_event_free(self->lastPress_);
                     self->lastPress_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkShell*>(data);
                     if (e->button == GDK_BUTTON_PRIMARY && self->lastPress_) {
                       gdk_event_free(self->lastPress_);
                       self->lastPress_ = nullptr;
                     }
                     return FALSE;
                   }),
                   this);
  return view;
}

void GtkShell::serveAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const PageAsset* asset = nullptr;
  GUriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  if (uri && g_strcmp0(g_uri_get_host(uri.get()), kHost) == 0 && self->options_.assets) {
    // g_uri_parse has decoded the path; the table holds plain names.
    asset = self->options_.assets->find(g_uri_get_path(uri.get()));
  }
  if (!asset) {
    // A failed load, so the page's error handlers (img onerror, fetch) fire.
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                webkit_uri_scheme_request_get_path(request)));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The bytes live in the program image for its whole life; nothing is copied.
  const auto size = static_cast<gint64>(asset->data.size());
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(asset->data.data(), size, nullptr));
  const std::string type(mimeTypeFor(asset->path));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so the page's fetch() sees the type like an HTTP answer's.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_set_content_length(headers, size);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkShell::onScriptMessage(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  std::string kind;
  if (jsc_value_is_object(message)) {
    GObjectPtr<JSCValue> k(jsc_value_object_get_property(message, "kind"));
    if (k && jsc_value_is_string(k.get())) kind = GCharPtr(jsc_value_to_string(k.get())).get();
  }
  if (kind == "call") {
    self->startCall(message, reply);
  } else if (kind == "drag") {
    self->beginDrag();
    GObjectPtr<JSCValue> none(jsc_value_new_null(jsc_value_get_context(message)));
    webkit_script_message_reply_return_value(reply, none.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, "bridge: unknown message");
  }
  return TRUE;
}

void GtkShell::startCall(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto text = [message](const char* name) -> std::optional<std::string> {
    GObjectPtr<JSCValue> v(jsc_value_object_get_property(message, name));
    if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
    return std::string(GCharPtr(jsc_value_to_string(v.get())).get());
  };
  std::optional<std::string> op = text("op");
  std::optional<std::string> args = text("args");
  if (!op || !args) {
    webkit_script_message_reply_return_error_message(reply, "bridge: malformed call");
    return;
  }
  auto app = app_.lock();
  if (!app) {
    webkit_script_message_reply_return_error_message(reply, "bridge: launcher is gone");
    return;
  }

  // The reply and the message's JS context are only touched on the UI thread;
  // the call's task carries them as opaque pointers.
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCValue* message;
    BridgeReply result;
  };
  auto* pending =
      new Pending{webkit_script_message_reply_ref(reply), JSC_VALUE(g_object_ref(message)), {}};
  auto finish = [](gpointer p) -> gboolean {
    std::unique_ptr<Pending> pd(static_cast<Pending*>(p));
    if (pd->result.ok) {
      // The answer travels as its JSON text and the page script parses it, so
      // the record arrives exactly as the launcher wrote it (key order included).
      GObjectPtr<JSCValue> value(
          jsc_value_new_string(jsc_value_get_context(pd->message), pd->result.json.c_str()));
      webkit_script_message_reply_return_value(pd->reply, value.get());
    } else {
      webkit_script_message_reply_return_error_message(pd->reply, pd->result.json.c_str());
    }
    webkit_script_message_reply_unref(pd->reply);
    g_object_unref(pd->message);
    return G_SOURCE_REMOVE;
  };
  const std::string name = *op;
  bool started = runDetached([app, pending, finish, op = std::move(*op), args = std::move(*args)] {
    pending->result = dispatchCall(*app, op, args);
    g_idle_add_full(G_PRIORITY_DEFAULT, finish, pending, nullptr);
  });
  if (!started) {
    pending->result = BridgeReply{false, "bridge: cannot start a task for " + name};
    finish(pending);
  }
}

void GtkShell::beginDrag() {
  if (!window_ || !lastPress_) return;
  const GdkEventButton& press = lastPress_->button;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  // The window manager owns the pointer now; its release will not reach us.
  gdk_event_free(lastPress_);
  lastPress_ = nullptr;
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
