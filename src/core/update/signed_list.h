// The run's file list from a signed release: the signature and the manifest
// fetched from beside /check, the signature checked against the pinned keys
// (and the keys earlier releases named) before the manifest is read, the
// release held to the expected product, the serial ratchet and its expiry,
// and the manifest turned into the groups /check would have given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/config.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/release/manifest.h"
#include "core/update/file_metadata.h"
#include "core/update/install_check.h"

namespace vorn {

class HttpClient;

// A signed release's files by their path in the manifest.
using SignedFiles = std::unordered_map<std::string, ExpectedFile>;

// Big files' chunk indexes by path, and the chunk stores as absolute URLs
// (ending in "/"), in the manifest's order.
struct ChunkSources {
  std::unordered_map<std::string, release::Sha256Digest> indexes;
  std::vector<std::string> stores;
};

struct SignedList {
  FileList groups;
  std::shared_ptr<const SignedFiles> files;
  std::shared_ptr<const ChunkSources> chunks;  // null or without stores: no delta
  Error err;
  const char* message = nullptr;  // the status text that goes with err
};

// Fetches, verifies and records the release (the ratchet file is written
// before the list is handed out). now is the time in seconds since 1970.
SignedList fetchSignedList(const ContextPtr& ctx, HttpClient& client, const Config& cfg,
                           int64_t now);

// The manifest's files in /check's groups ("yes"/"no" for repeat), and by path.
Result<FileList> manifestGroups(const release::Manifest& m);
SignedFiles manifestFiles(const release::Manifest& m);
// The manifest's indexes and stores, each store resolved against manifestUrl;
// one that cannot be resolved is left out (and logged).
ChunkSources manifestChunkSources(const release::Manifest& m, const std::string& manifestUrl);

}  // namespace vorn
