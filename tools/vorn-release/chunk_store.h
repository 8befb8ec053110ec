// Writing a release's chunk store (the layout is in core/release/chunk_index.h):
// each chunk once under its SHA-256, Deflate-compressed when that is
// smaller, and one index per big file. Every file is whole on disk before it
// takes its name; a chunk or an index already there is kept, since its name
// says what it holds.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/release/chunk_index.h"

namespace vorn::release_tool {

struct StoreCounts {
  uint64_t chunks = 0, chunksWritten = 0;  // referenced, and new in the store
  uint64_t bytesIn = 0, bytesWritten = 0;  // chunk bytes read, and new bytes stored
  uint64_t indexes = 0, indexesWritten = 0;
};

class ChunkStore {
 public:
  // dir: RELEASEDIR/store, made on the first write.
  explicit ChunkStore(std::string dir);
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // Stores one chunk (bytes already known to the caller: its CRC-32 and
  // SHA-256) and answers its reference.
  Result<release::ChunkRef> put(std::span<const uint8_t> data, uint32_t crc,
                                const release::Sha256Digest& sha);
  // Stores a file's index and answers its SHA-256, the manifest's name for it.
  Result<release::Sha256Digest> putIndex(const release::ChunkIndex& index);
  // Syncs every folder a name was added to, so the names survive a crash.
  Error sync();

  const StoreCounts& counts() const { return counts_; }
  const std::string& dir() const { return dir_; }

 private:
  Error folder(const std::string& sub);  // makes dir_/sub (and its parents) once

  std::string dir_;
  std::set<std::string> made_, touched_;
  std::vector<uint8_t> levelBuf_, out_;
  StoreCounts counts_;
};

}  // namespace vorn::release_tool
