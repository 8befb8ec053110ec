// The GTK application: single instance on the session bus and what a later
// start hands over.
#include "platform/linux/shell/shell_application.h"

#include <cstring>
#include <utility>

#include "platform/linux/shell/signal.h"

namespace vorn {

namespace {

// Names in the data a later start sends along with its command line. GTK
// sends and applies the X11 startup id under its own key.
constexpr const char* kTokenKey = "activation-token";
constexpr const char* kStartupIdKey = "desktop-startup-id";
constexpr const char* kTokenData = "vorn-activation-token";
// Tokens are short (an id and a time); anything longer is not one.
constexpr size_t kMaxTokenSize = 4096;

// GtkApplication, plus the activation token in the data a later start sends.
GApplicationClass* parentClass = nullptr;

void addPlatformData(GApplication* app, GVariantBuilder* builder) {
  parentClass->add_platform_data(app, builder);
  const auto* token = static_cast<const char*>(g_object_get_data(G_OBJECT(app), kTokenData));
  if (token && *token && g_utf8_validate(token, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", kTokenKey, g_variant_new_string(token));
  }
}

GType applicationType() {
  static const GType type = [] {
    GTypeQuery parent;
    g_type_query(GTK_TYPE_APPLICATION, &parent);
    return g_type_register_static_simple(
        GTK_TYPE_APPLICATION, "VornShellApplication", parent.class_size,
        [](gpointer klass, gpointer) {
          parentClass = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
          G_APPLICATION_CLASS(klass)->add_platform_data = addPlatformData;
        },
        parent.instance_size, nullptr, static_cast<GTypeFlags>(0));
  }();
  return type;
}

// The token a later start sent: the Wayland one first, else the startup id.
std::string tokenOf(GApplicationCommandLine* cmd) {
  GVariantPtr data(g_application_command_line_get_platform_data(cmd));
  if (!data) return "";
  for (const char* key : {kTokenKey, kStartupIdKey}) {
    const char* token = nullptr;
    if (g_variant_lookup(data.get(), key, "&s", &token) && token && *token) {
      return std::strlen(token) <= kMaxTokenSize ? token : "";
    }
  }
  return "";
}

}  // namespace

std::string activationTokenOfThisStart() {
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  return token ? token : "";
}

GObjectPtr<GtkApplication> ShellApplication::create(const std::string& id, bool unique) {
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  GObjectPtr<GtkApplication> app(GTK_APPLICATION(
      g_object_new(applicationType(), "application-id", id.c_str(), "flags", flags, nullptr)));
  g_object_set_data_full(G_OBJECT(app.get()), kTokenData,
                         g_strdup(activationTokenOfThisStart().c_str()), g_free);
  connectSignal(app.get(), "command-line", onCommandLine, this);
  connectSignal(
      app.get(), "activate",
      +[](GApplication*, ShellApplication* self) {
        if (self->handlers_.activate) self->handlers_.activate();
      },
      this);
  return app;
}

Error ShellApplication::registerAs(const std::string& id) {
  app_ = create(id, true);
  GError* raw = nullptr;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
    // Without a usable session bus there is no lock to share: run on our own.
    GErrorPtr ignored(raw);
    app_ = create(id, false);
    raw = nullptr;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
      return Error("gtk: " + messageOf(GErrorPtr(raw)));
    }
  }
  return Error();
}

bool ShellApplication::isRemote() const {
  return app_ && g_application_get_is_remote(G_APPLICATION(app_.get()));
}

int ShellApplication::run(const char* program) {
  char* programOnly[] = {const_cast<char*>(program), nullptr};
  return g_application_run(G_APPLICATION(app_.get()), 1, programOnly);
}

void ShellApplication::quit() {
  if (app_) g_application_quit(G_APPLICATION(app_.get()));
}

gint ShellApplication::onCommandLine(GApplication*, GApplicationCommandLine* cmd,
                                     ShellApplication* self) {
  if (!g_application_command_line_get_is_remote(cmd)) {
    if (self->handlers_.firstStart) self->handlers_.firstStart();
    return 0;
  }
  // A later start: its arguments (without the program name; a start passes
  // only its program name to GApplication, so there are none), its working
  // folder and its activation token.
  LaterStart start;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  for (int i = 1; i < argc; ++i) start.args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmd);
  start.workingDir = cwd ? cwd : "";
  start.activationToken = tokenOf(cmd);
  if (self->handlers_.laterStart) self->handlers_.laterStart(std::move(start));
  return 0;
}

}  // namespace vorn
