// Command line of vorn-server.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.h"

namespace vorn::server {

struct ServerOptions {
  std::string root;                  // folder served as the game directory
  std::string host = "127.0.0.1";    // listen address
  int port = 2021;                   // 0 picks a free port
  std::string prefix = "/download";  // path in front of every endpoint ("" for none)
  std::string groupsFile;            // empty: one group, every file repeat "yes"
  std::string infoFile;              // empty: "/info" answers 404
  std::string releaseDir;            // signed release served beside the game; empty: none
  long minVersion = 1;               // launchers below this get 426
  int threads = 4;                   // event threads; no connection holds one
  std::string tlsCert;               // both set: serve HTTPS
  std::string tlsKey;
  int rescanSeconds = 30;    // fallback scan period when change events are missed
  std::string cacheDir;      // compressed forms; empty: a private folder removed at exit
  long cacheMemoryMiB = 16;  // compressed forms also kept in memory
  std::vector<std::string> trustedProxies;  // their X-Forwarded-For names the client
  int perClient = 16;                       // connections per client address (0: no limit)
  int maxConnections = 512;                 // connections in all
  int requestSeconds = 30;                  // whole request head and body, from its first byte
  long minRate = 2048;                      // bytes/s a download must average over 20 s
  int keepReleases = 1;  // earlier releases (root folders) still served after a switch
  bool help = false;
  bool version = false;
};

// Parses "--name=value" options (args[0] is the program name).
Result<ServerOptions> parseServerOptions(const std::vector<std::string>& args);

std::string serverUsage();

// One line naming the options, printed after a command line error.
std::string serverUsageLine();

}  // namespace vorn::server
