// The desktop shell on Linux: one GTK window holding a WebKitGTK view of the
// page, the page's bridge to the launcher object, and the single-instance lock.
#pragma once

#include <functional>
#include <string>

#include "core/app/app.h"
#include "core/base/error.h"
#include "platform/common/page_assets.h"

namespace vorn {

struct ShellOptions {
  // The single-instance identity. Two processes with the same one share one
  // window: a later start hands its arguments to the first one and ends.
  std::string singleInstanceId;
  // The X11 class of the window (WM_CLASS). Docks on X11 group the window
  // under the desktop entry whose StartupWMClass names it, so it is set here
  // rather than derived from the executable's file name, which a copy in the
  // game folder may change. Empty: GTK's own.
  std::string windowClass;
  std::string title;
  int width = 0;
  int height = 0;
  // The page's files; served as vorn://app/<path>, the start page first.
  const PageAssets* assets = nullptr;
  // Writes one line to the launcher's log (a start that ends because another
  // instance runs says so here). May be empty.
  std::function<void(const std::string&)> log;
};

// The GApplication id for a single-instance identity (a valid D-Bus style
// name that still reads as the identity). The shell also makes it the program
// name, which GTK 3 sends as the window's Wayland app_id; docks there look
// for a desktop entry of that name, so the entry is installed under it.
std::string applicationIdFor(const std::string& singleInstanceId);

// Runs the shell until the application ends: applies the single-instance lock,
// checks the web view run-time, creates the window, loads the page, calls
// app->startup on a task of its own, runs the GTK loop, then closes the window
// and calls app->shutdown. A start that hands over to a running instance
// returns no error at once. Only argv[0] is used: the launcher's own options
// and anything else on its command line are not the toolkit's to interpret.
// Besides the session bus's lock, the running instance holds a lock file in
// the user's runtime folder, so that one instance per user holds also without
// a session bus; a start that finds it taken ends with a log line, no error. Must be called on the
// process's main thread.
Error runShell(const AppPtr& app, int argc, char** argv, const ShellOptions& options);

}  // namespace vorn
