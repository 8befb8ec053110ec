// The game's executable path, the request that starts it and the window title
// of each launch.
#include "core/game/game_launch.h"

#include "core/base/os.h"

namespace vorn {

namespace {
const char* const kGameExe = "Ostrel.exe";
const char* const kGameArg = "Vorn_Run";
}  // namespace

std::string gameExecutablePath(const std::string& gameDir) { return appendPath(gameDir, kGameExe); }

ProcessRequest gameStartRequest(const std::string& gameDir) {
  const std::string path = gameExecutablePath(gameDir);
  ProcessRequest request;
  request.application = path;
  request.commandLine = "\"" + path + "\" " + kGameArg;
  request.args = {path, kGameArg};
  request.workDir = gameDir;
  return request;
}

std::string gameWindowTitle(int64_t launch) { return "Vorn Ostrel" + std::to_string(launch); }

}  // namespace vorn
