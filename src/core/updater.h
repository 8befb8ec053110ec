// One update run: brings the game directory to the server's state and reports
// every step as a Status. (Placeholder until the pipeline lands.)
#pragma once

#include <functional>
#include <string>

#include "core/config.h"
#include "core/context.h"
#include "core/status.h"

namespace vorn {

using EmitFunc = std::function<void(const Status&)>;
using ServerFunc = std::function<void(bool online)>;

class Updater {
 public:
  Updater(Config cfg, EmitFunc emit, ServerFunc onServer, std::function<std::string()> machineId);
  // True when the game directory is up to date.
  bool Run(const ContextPtr& ctx);

 private:
  Config cfg;
  EmitFunc emit;
  ServerFunc onServer;
  std::function<std::string()> machineId;
};

Updater NewUpdater(Config cfg, EmitFunc emit, ServerFunc onServer,
                   std::function<std::string()> machineId = {});

}  // namespace vorn
