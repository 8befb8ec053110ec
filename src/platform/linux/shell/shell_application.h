// The launcher as a GTK application: one instance per session bus. A later
// start hands its command line, working folder and activation token to the
// running instance and ends.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "platform/linux/shell/glib_handle.h"

namespace vorn {

// A later start as the running instance receives it.
struct LaterStart {
  std::vector<std::string> args;  // without the program name
  std::string workingDir;
  // The token the desktop gave the later start to raise a window with
  // (XDG_ACTIVATION_TOKEN, or DESKTOP_STARTUP_ID); empty without one.
  std::string activationToken;
};

class ShellApplication {
 public:
  struct Handlers {
    std::function<void()> firstStart;  // this process's own start, as the instance
    std::function<void()> activate;    // the desktop asks for the window
    std::function<void(LaterStart)> laterStart;
  };

  explicit ShellApplication(Handlers handlers) : handlers_(std::move(handlers)) {}
  ShellApplication(const ShellApplication&) = delete;
  ShellApplication& operator=(const ShellApplication&) = delete;

  // Takes the id on the session bus. Without a usable bus there is no lock
  // to share, and the application runs on its own.
  Error registerAs(const std::string& id);
  // Whether another process holds the id (then run() hands this start over).
  bool isRemote() const;
  // Runs the application with only the program's name on its command line;
  // GApplication would otherwise read its own options from it. The exit status.
  int run(const char* program);
  void quit();
  // Lets the application go (its bus name with it).
  void close() { app_.reset(); }
  GtkApplication* get() const { return app_.get(); }

 private:
  GObjectPtr<GtkApplication> create(const std::string& id, bool unique);
  static gint onCommandLine(GApplication*, GApplicationCommandLine* cmd, ShellApplication* self);

  Handlers handlers_;
  GObjectPtr<GtkApplication> app_;
};

// The token a later start passes on, read from its environment: the Wayland
// activation token. (GTK itself passes DESKTOP_STARTUP_ID.)
std::string activationTokenOfThisStart();

}  // namespace vorn
