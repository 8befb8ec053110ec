// Starting the game on Linux: posix_spawn of the program, and Wine for a
// Windows program that the kernel cannot run by itself.
#pragma once

#include <string>

#include "core/game/game_process.h"

namespace vorn {

class LinuxProcessStarter : public ProcessStarter {
 public:
  // runnerSearchPath: where to look for "wine" (a PATH-style list); the
  // launcher's PATH when not given.
  LinuxProcessStarter();
  explicit LinuxProcessStarter(std::string runnerSearchPath);

  Result<std::shared_ptr<GameProcess>> start(const ProcessRequest& request) override;

 private:
  std::string searchPath_;
  bool searchPathSet_ = false;
};

// The first executable regular file called name in a PATH-style list; empty
// when there is none.
std::string findOnPath(const std::string& name, const std::string& pathList);

}  // namespace vorn
