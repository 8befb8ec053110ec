// Command line of vorn-server.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace vorn::server {

struct ServerOptions {
  std::string root;                  // folder served as the game directory
  std::string host = "127.0.0.1";    // listen address
  int port = 2021;                   // 0 picks a free port
  std::string prefix = "/download";  // path in front of every endpoint ("" for none)
  std::string groupsFile;            // empty: one group, every file repeat "yes"
  std::string infoFile;              // empty: "/info" answers 404
  long minVersion = 1;               // launchers below this get 426
  int threads = 32;                  // request threads (each download holds one)
  std::string tlsCert;               // both set: serve HTTPS
  std::string tlsKey;
  int rescanSeconds = 30;  // fallback scan period when change events are missed
  bool help = false;
  bool version = false;
};

// Parses "--name=value" options (args[0] is the program name).
Result<ServerOptions> parseServerOptions(const std::vector<std::string>& args);

std::string serverUsage();

// One line naming the options, printed after a command line error.
std::string serverUsageLine();

}  // namespace vorn::server
