// Checking a release's chunk store against its manifest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/release/manifest.h"

namespace vorn::release_tool {

struct StoreCheckCounts {
  uint64_t indexes = 0, chunks = 0, problems = 0;
};

// For every file of m with an index: the index is in storeDir, its bytes
// match its name, it describes the file (size, SHA-256), and each chunk is
// there with its stored size. full: each chunk is also read (inflated when
// compressed) and its CRC-32 and SHA-256 checked. report receives one line
// per problem.
StoreCheckCounts checkStore(const release::Manifest& m, const std::string& storeDir, bool full,
                            const std::function<void(const std::string&)>& report);

}  // namespace vorn::release_tool
