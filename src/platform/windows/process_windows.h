// Starting the game on Windows: CreateProcessW with the program's path, the
// raw command line and the game folder as working directory.
#pragma once

#include <string>
#include <vector>

#include "core/game/game_process.h"

namespace vorn {

class WindowsProcessStarter : public ProcessStarter {
 public:
  Result<std::shared_ptr<GameProcess>> start(const ProcessRequest& request) override;
};

// One argument quoted so that the program's C runtime reads it back unchanged
// (backslashes double only before a quote or the closing quote).
std::string quoteWindowsArgument(const std::string& arg);
// The whole command line from an argument vector.
std::string windowsCommandLine(const std::vector<std::string>& args);
// The system's message for a Win32 error code, without the trailing line break.
std::string win32ErrorText(unsigned long code);

}  // namespace vorn
