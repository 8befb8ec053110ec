// What the launcher's entry point asks of the desktop it is built for: the
// command line as UTF-8, the platform services, and a window that runs until
// the launcher ends. One implementation per operating system.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/platform.h"

namespace vorn {

using LogLine = std::function<void(const std::string&)>;

// The program's arguments, the program name first, as UTF-8.
std::vector<std::string> desktopArguments(int argc, char** argv);

// Machine identifier, game start and window titles of this system.
Platform desktopPlatform();

// Runs the launcher's window until it closes and returns the exit status; a
// start that hands over to a running launcher returns 0 at once. Errors are
// logged, and shown to the user where the system has no other place for them.
int runDesktop(const AppPtr& app, int argc, char** argv, const LogLine& log);

}  // namespace vorn
