// Zip packages of files under a root folder, assembled while they are sent:
// local headers, each file's bytes (stored as they are, or the compressed
// form made once by CompressedCache), then the central directory. The length
// is known before the first byte and memory stays small whatever the size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vorn::server {

struct ZipItem {
  std::string name;  // relative path with "/" separators
  uint64_t size = 0;
  uint32_t crc = 0;  // the content must still have this CRC-32 when it is read
  bool deflate = false;
  int64_t mtime = 0;        // seconds since the epoch, for the entry's timestamp
  bool executable = false;  // packed as 0755 so the installed program can start
};

class CompressedCache;
struct Compressed;

// Receives the archive's bytes; false means the receiver is gone.
using ZipSink = std::function<bool(const char* data, size_t size)>;

struct ZipOptions {
  bool forceZip64 = false;          // zip64 records for every entry (tests)
  std::function<bool()> cancelled;  // polled while compressing and between blocks
  // Called when a stored file no longer matches its listed size or CRC-32.
  std::function<void(const std::string& name)> onStale;
};

// One package, read front to back by one sender.
class Package {
 public:
  // Gets every compressed form from cache, compressing what is missing.
  static Result<std::unique_ptr<Package>> build(const std::string& root,
                                                std::shared_ptr<const std::vector<ZipItem>> items,
                                                CompressedCache& cache, ZipOptions options);
  // Only when every compressed form is already made; null otherwise.
  static std::unique_ptr<Package> buildIfReady(const std::string& root,
                                               std::shared_ptr<const std::vector<ZipItem>> items,
                                               CompressedCache& cache, ZipOptions options);
  ~Package();

  uint64_t size() const { return total_; }
  // Copies up to max bytes from pos into buf and returns how many (0 only at
  // the end). Reads are expected in order; a stored file that changed since
  // it was listed fails the read before its last bytes are handed out.
  Result<size_t> read(uint64_t pos, char* buf, size_t max);

 private:
  Package() = default;
  // The parts build and buildIfReady share: fields set, forms sized; then
  // the items taken and the byte layout computed.
  static std::unique_ptr<Package> start(const std::string& root, size_t count,
                                        ZipOptions options);
  void finish(std::shared_ptr<const std::vector<ZipItem>> items);
  void layout();
  Result<size_t> readData(size_t i, uint64_t rel, char* buf, size_t max);
  void closeCurrent();

  std::string root_;
  ZipOptions opt_;
  std::shared_ptr<const std::vector<ZipItem>> items_;
  std::vector<std::shared_ptr<const Compressed>> forms_;  // null for stored entries
  std::vector<uint64_t> offset_;                          // local header of each entry
  std::vector<uint64_t> cdOffset_;                        // central record of each entry
  uint64_t cdStart_ = 0, cdSize_ = 0, total_ = 0;
  // The file being read (stored entries) or the cache file (compressed ones).
  int fd_ = -1;
  size_t fdItem_ = SIZE_MAX;
  uint64_t hashed_ = 0;  // bytes of a stored entry fed to crc_ so far
  uint32_t crc_ = 0;
};

// Exact archive length when every compressed form is already made.
std::optional<uint64_t> zipLength(const std::vector<ZipItem>& items, CompressedCache& cache,
                                  bool forceZip64 = false);

// Writes the whole archive to sink (compressing what cache lacks first).
Error writeZip(const std::string& root, const std::vector<ZipItem>& items, const ZipSink& sink,
               const ZipOptions& options, CompressedCache& cache);

// Opens a listed file read-only and makes sure it is a regular file that
// really lies inside root, whatever symbolic links were swapped in meanwhile.
Result<int> openInside(const std::string& root, const std::string& name);

// True when the first bytes of a file shrink enough under Deflate to be worth it.
bool worthDeflating(const char* sample, size_t size);

}  // namespace vorn::server
