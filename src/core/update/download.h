// Package download: streams one group's update package to a file and reports
// "downloading" statuses with bytes, percent and a smoothed speed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/update/file_metadata.h"
#include "core/update/status.h"

namespace vorn {

// "%d B" below 1 KiB, else one decimal with the largest unit of K, M, G, T
// whose whole-number quotient stays under 1024 (T has no upper bound).
std::string humanBytes(int64_t n);

// "" for 0 or less, else humanBytes of the whole bytes per second and "/s".
std::string formatSpeed(double bytesPerSecond);

struct speedMeter {
  using Clock = std::chrono::steady_clock;
  Clock::time_point started;
  Clock::time_point lastAt;
  int64_t lastBytes = 0;
  double rate = 0;  // smoothed bytes per second; 0 = no estimate yet

  // The speed text for the bytes received so far ("" in the first half second).
  std::string update(int64_t received);
  std::string update(int64_t received, Clock::time_point now);
};

speedMeter newSpeedMeter();
speedMeter newSpeedMeter(speedMeter::Clock::time_point now);

// A "downloading" status with the byte counts and percent; speed left empty.
Status downloadStatus(const std::string& label, int64_t received, int64_t statedLength,
                      int64_t totalSize);

// The most bytes a zip archive of the files can take (each file at its listed
// size, with every header, name, zip64 field and data descriptor a writer may
// add, and the end records with the longest comment), for the download to
// stop at.
struct PackageBound {
  int64_t limit = 0;   // bytes of the package
  uint64_t files = 0;  // bytes of the files, as listed
  size_t count = 0;    // files
};
PackageBound packageBound(const std::vector<FileMetadata>& files);

// Where a package's body goes as it arrives; an error ends the download.
using BodyFunc = std::function<Error(const unsigned char* data, size_t n)>;

struct FetchResult {
  Error err;
  // The server had answered and the body broke off or ended short of its
  // stated length, after at least one byte: what arrived may be kept.
  bool cut = false;
  int64_t received = 0;
};

// POSTs the files to serverURL/zip and hands the answer to body piece by
// piece, with "downloading" statuses on the way. A package stated or sent
// past packageBound(files).limit fails with "zip: package too large: ...".
FetchResult fetchPackage(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
                         const std::vector<FileMetadata>& files, const std::string& label,
                         const EmitFunc& emit, const BodyFunc& body);

// POSTs the files to serverURL/zip and streams the answer to packagePath.
// The package file is the caller's to delete. A package stated or sent past
// packageBound(files).limit fails with "zip: package too large: ...".
Error download(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
               const std::vector<FileMetadata>& files, const std::string& packagePath,
               const std::string& label, const EmitFunc& emit);

}  // namespace vorn
