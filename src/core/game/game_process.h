// Starting the game: the platform service that creates the process and the
// handle the launcher keeps for as long as the game runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vorn {

// A started process.
class GameProcess {
 public:
  virtual ~GameProcess() = default;
  // The process id, as window owners report it.
  virtual uint32_t pid() const = 0;
  // Blocks until the process has ended and releases what the platform holds
  // for it. Called once, by the process's waiter task.
  virtual void wait() = 0;
};

struct ProcessRequest {
  std::string application;        // the program file
  std::string commandLine;        // the raw command line, for platforms that take one
  std::vector<std::string> args;  // the same as an argument vector, args[0] the program
  std::string workDir;
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts the program with the launcher's own environment; the error text is
  // the platform's.
  virtual Result<std::shared_ptr<GameProcess>> start(const ProcessRequest& request) = 0;
};

}  // namespace vorn
