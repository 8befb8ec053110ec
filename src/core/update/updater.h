// One update run: brings the game directory to the update server's state and
// reports every step as a Status.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/config.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/os.h"
#include "core/update/file_metadata.h"
#include "core/update/free_space.h"
#include "core/update/status.h"

namespace vorn {

using ServerFunc = std::function<void(bool online)>;

class HttpClient;
struct HttpClientOptions;

// The package of a group, in the game directory while it is fetched and installed.
inline constexpr const char* kPackageName = "GameUpdate.zip";

class Updater {
 public:
  // machineId gives the identifier sent with the version check ("0" when absent).
  Updater(Config cfg, EmitFunc emit, ServerFunc onServer, std::function<std::string()> machineId);
  // Replaces the run's HTTP client by one with other settings (tests).
  void setClientOptions(const HttpClientOptions& opts);
  // Replaces where the run learns the game folder's free space (tests).
  void setFreeSpaceSource(FreeSpaceFunc source) { freeSpace = std::move(source); }
  // The waits before each new try after a download broke off (tests shorten
  // them); as many tries as waits.
  void setRetryDelays(std::vector<std::chrono::milliseconds> delays) {
    retryDelays = std::move(delays);
  }
  // Whether packages are installed while they download (on by default), or
  // each is written whole to the game folder first.
  void setStreaming(bool on) { streaming = on; }
  // True when the run ended in "ready".
  bool Run(const ContextPtr& ctx);

 private:
  void serverOnline(bool online);
  void fail(const ContextPtr& ctx, const std::string& message, const Error& err);

  Config cfg;
  std::shared_ptr<HttpClient> client;
  EmitFunc emit;
  ServerFunc onServer;
  std::function<std::string()> machineId;
  FreeSpaceFunc freeSpace = freeDiskSpace;
  std::vector<std::chrono::milliseconds> retryDelays = {std::chrono::seconds(1),
                                                        std::chrono::seconds(4),
                                                        std::chrono::seconds(15)};
  bool streaming = true;
};

Updater NewUpdater(Config cfg, EmitFunc emit, ServerFunc onServer,
                   std::function<std::string()> machineId = {});

// The short text of an error for a status line: "timeout", "canceled", or the
// error's text cut to 90 bytes followed by "...".
std::string shortError(const Error& err);

// "[%d/%d]": the group's position counted from 1 and the number of groups.
std::string groupLabel(size_t index, size_t count);

}  // namespace vorn
