// How the game is started: its executable, its command line and the title
// each launch holds on the game's windows.
#pragma once

#include <cstdint>
#include <string>

#include "core/game/game_process.h"

namespace vorn {

// The game's executable inside gameDir.
std::string gameExecutablePath(const std::string& gameDir);

// The executable quoted and its one argument, started in gameDir.
ProcessRequest gameStartRequest(const std::string& gameDir);

// The title held on the windows of the launch-th game started by this launcher.
std::string gameWindowTitle(int64_t launch);

}  // namespace vorn
