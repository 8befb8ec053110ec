// Command line of vorn-update.
#pragma once

#include <string>
#include <vector>

#include "core/base/config.h"
#include "core/base/error.h"

namespace vorn::update {

struct UpdateOptions {
  Config config;  // server URL without trailing "/", absolute game folder
  bool json = false;
  bool help = false;
  bool version = false;
};

// Parses args (args[0] is the program name). Unlike the launcher, which
// ignores what it does not know, every argument must be a known option with a
// usable value: a script's typo must never start an update of some other
// folder. Without "--dir=" the program's own folder (exeDir) is the game folder
// only when it holds the game's executable, as a copy shipped with the game
// does. cwd resolves a relative "--dir=". "--help" and "--version" win over
// everything else.
Result<UpdateOptions> parseUpdateOptions(const std::vector<std::string>& args,
                                         const std::string& exeDir, const std::string& cwd);

// Same, with this process's executable folder and working directory.
Result<UpdateOptions> parseUpdateOptions(const std::vector<std::string>& args);

// One line naming every option, printed after a command line error.
std::string usageLine();

}  // namespace vorn::update
