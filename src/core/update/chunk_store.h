// Fetching from a signed release's chunk stores: a big file's index and its
// chunks, each held to the digest the signed manifest (or the index) gives,
// and the game folder's cache of verified chunks (".vorn-chunks"), where a
// chunk waits until the file that needs it is assembled, so a cut loses only
// the chunks in flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/release/chunk_index.h"
#include "core/release/sha256.h"

namespace vorn {

class HttpClient;
class Inflater;

// The cache's folder in the game folder.
inline constexpr const char* kChunkCacheFolder = ".vorn-chunks";

// A run's stores, in the manifest's order. A store that answers wrongly once
// (an HTTP error, content that fails its digest, a body of the wrong size, no
// answer) is dropped for the rest of the run. Shared by the fetching workers.
class ChunkStores {
 public:
  explicit ChunkStores(std::vector<std::string> urls);
  // The first store still in use; nothing when every store was dropped.
  std::optional<size_t> current() const;
  std::string url(size_t store) const;
  // Drops a store, saying why in the log (once per store).
  void drop(size_t store, const Error& why);

 private:
  mutable std::mutex m_;
  std::vector<std::string> urls_;
  std::vector<bool> dropped_;
};

// Called with the count of body bytes as they arrive.
using ByteCounter = std::function<void(size_t)>;

// The index whose SHA-256 is digest, from the first store that gives it
// whole; the error when none does (or the context was cancelled).
Result<release::ChunkIndex> fetchChunkIndex(const ContextPtr& ctx, HttpClient& client,
                                            ChunkStores& stores,
                                            const release::Sha256Digest& digest);

// One chunk from the store at storeUrl into out (its uncompressed bytes),
// inflated when the store keeps it compressed, and held to its size, CRC-32
// and SHA-256. Reads at most the bytes the chunk may take.
Error fetchChunk(const ContextPtr& ctx, HttpClient& client, const std::string& storeUrl,
                 const release::ChunkRef& chunk, Inflater& inflater, std::vector<uint8_t>& out,
                 const ByteCounter& counted);

// Whether the bytes are the chunk's: size, CRC-32 and SHA-256.
bool chunkMatches(const release::ChunkRef& chunk, const uint8_t* data, size_t size);

// Where a verified chunk waits in the game folder.
std::string cachedChunkPath(const std::string& gameDir, const release::Sha256Digest& sha256);
// A cached chunk's bytes when they are still the chunk's; nothing otherwise
// (missing, cut short by a crash, changed), and a damaged one is removed.
bool readCachedChunk(const std::string& gameDir, const release::ChunkRef& chunk,
                     std::vector<uint8_t>& out);
// Keeps a verified chunk; written through a temporary file and renamed, so
// a cut never leaves a chunk under its name half written.
Error writeCachedChunk(const std::string& gameDir, const release::ChunkRef& chunk,
                       const uint8_t* data, size_t size);
// Removes the cached chunks named, leaving the rest.
void removeCachedChunks(const std::string& gameDir,
                        const std::vector<release::Sha256Digest>& chunks);
// Removes the cache folder with every chunk and temporary file of ours in
// it; anything else found there stays, and the folder with it.
void removeChunkCache(const std::string& gameDir);

}  // namespace vorn
