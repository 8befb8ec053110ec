// Command line of vorn-release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vorn::release_tool {

struct ReleaseOptions {
  enum class Command { none, keygen, make, verify };
  Command command = Command::none;
  std::string out;         // keygen: NAME (NAME.pub, NAME.key); make: the release folder
  std::string root;        // the game folder
  std::string groupsFile;  // empty: one group, every file repeat "yes"
  uint64_t serial = 0;
  long expiresDays = 0;
  std::string product;
  std::string keyFile;
  std::vector<std::string> publicKeys;  // verify: "RW..." lines or .pub files
  std::string releaseDir;               // verify: the folder to check
  std::vector<std::string> storeUrls;   // make: the manifest's stores (default "store/")
  bool noStore = false;                 // make: no chunk store
  bool checkStore = false;              // verify: read every chunk of the store
  bool help = false;
  bool version = false;
};

// "vorn-release COMMAND --name=value ..." (args[0] is the program name).
Result<ReleaseOptions> parseReleaseOptions(const std::vector<std::string>& args);

std::string releaseUsage();
std::string releaseUsageLine();

}  // namespace vorn::release_tool
