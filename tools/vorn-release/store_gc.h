// Which releases a chunk store serves, and removing what none of them needs.
//
// Each release made with a store leaves a record, store/releases/<serial>.json:
//   {"serial":12,"indexes":["<index SHA-256>",...]}
// naming the indexes of its big files (their chunks are read from the indexes
// themselves). The record is written before the release's manifest, so a
// published release always has one. After a new manifest and its signature
// are in place, the store keeps the new release and the releases before it
// up to kKeptReleases in all: launchers still on one of those, or that read
// the old manifest from a cache a moment ago, find every chunk they need.
// Records of releases that were never published (serials between the
// previous manifest's and the new one, or above the new one: a make that
// failed after its record) are dropped, then every index and chunk that no
// kept record needs, and any temporary file left by a failed write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/release/sha256.h"

namespace vorn::release_tool {

inline constexpr size_t kKeptReleases = 3;

Error writeReleaseRecord(const std::string& storeDir, uint64_t serial,
                         const std::vector<release::Sha256Digest>& indexes);
Result<std::vector<release::Sha256Digest>> readReleaseRecord(const std::string& storeDir,
                                                             uint64_t serial);

struct CollectCounts {
  std::vector<uint64_t> kept;  // serials, newest first
  uint64_t records = 0, indexes = 0, chunks = 0, bytes = 0;  // removed
};

// previousSerial: the serial of the manifest that the new one replaced (0
// for none). Removes nothing when a kept release's record or index cannot be
// read: an error then says which.
Result<CollectCounts> collectStore(const std::string& storeDir, uint64_t newSerial,
                                   uint64_t previousSerial, size_t keep = kKeptReleases);

}  // namespace vorn::release_tool
