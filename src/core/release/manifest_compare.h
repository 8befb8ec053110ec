// How a game folder differs from a release manifest, one line per
// difference, for the operator: vorn-release verify and the server's log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/release/manifest.h"

namespace vorn::release {

// A file as a folder's scan lists it.
struct ListedFile {
  std::string path;
  uint64_t size = 0;
  uint32_t crc32 = 0;
  bool repeat = true;
  uint32_t group = 0;                  // numbered as in the manifest
  std::optional<Sha256Digest> sha256;  // compared only when known
};

struct CompareOptions {
  // Also compare repeat, group and order (what a groups file decides).
  bool grouping = true;
};

// Empty when they agree. Files of the manifest come first, in its order,
// then the folder's files that it lacks.
std::vector<std::string> compareWithManifest(const Manifest& manifest,
                                             const std::vector<ListedFile>& folder,
                                             CompareOptions options = {});

}  // namespace vorn::release
