// Builds a zip archive of files under a root folder on the fly and hands it
// to a sink piece by piece, so memory stays bounded whatever the files' sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace vorn::server {

struct ZipItem {
  std::string name;  // relative path with "/" separators
  uint64_t size = 0;
  uint32_t crc = 0;  // the content must still have this CRC-32 when it is read
  bool deflate = false;
  int64_t mtime = 0;  // seconds since the epoch, for the entry's timestamp
  bool executable = false;  // packed as 0755 so the installed program can start
};

// Compressed sizes of entries already compressed once. Compression is
// deterministic, so a cached size lets a later response state its length.
class DeflateSizeCache {
 public:
  std::optional<uint64_t> get(const ZipItem& item) const;
  void put(const ZipItem& item, uint64_t compressedSize);
  void erase(const ZipItem& item);
  size_t size() const;

 private:
  static std::string key(const ZipItem& item);
  mutable std::mutex mu_;
  std::unordered_map<std::string, uint64_t> sizes_;
};

// Receives the archive's bytes; false means the receiver is gone.
using ZipSink = std::function<bool(const char* data, size_t size)>;

struct ZipOptions {
  bool forceZip64 = false;          // zip64 records for every entry (tests)
  std::function<bool()> cancelled;  // polled between blocks
  // Called when a file no longer matches its listed size or CRC-32.
  std::function<void(const std::string& name)> onStale;
};

// Exact archive length when every deflated entry's size is cached.
std::optional<uint64_t> zipLength(const std::vector<ZipItem>& items, const DeflateSizeCache& cache,
                                  bool forceZip64 = false);

// Writes the archive. root is the real (symlink-free) path of the served
// folder; every file must resolve inside it. When expectLength is given the
// stream fails rather than differ from it. Compressed sizes found on the way
// go into cache (may be null).
Error writeZip(const std::string& root, const std::vector<ZipItem>& items, const ZipSink& sink,
               const ZipOptions& options, DeflateSizeCache* cache,
               std::optional<uint64_t> expectLength = std::nullopt);

// Compresses one file the way writeZip does and returns the compressed size
// (used to fill the cache ahead of requests).
Result<uint64_t> deflatedSize(const std::string& root, const ZipItem& item,
                              const std::function<bool()>& cancelled);

// True when the first bytes of a file shrink enough under Deflate to be worth it.
bool worthDeflating(const char* sample, size_t size);

}  // namespace vorn::server
