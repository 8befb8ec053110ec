// Each file's compressed form, made once: kept on disk under a folder the
// operator names (reused after a restart) and, up to a bound, in memory.
// Packages copy these bytes instead of compressing again, so a download costs
// no compression and every package of the same files has the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/error.h"
#include "vorn-server/zip_stream.h"

namespace vorn::server {

struct Compressed {
  uint64_t size = 0;                         // compressed bytes
  std::shared_ptr<const std::string> bytes;  // in memory, or null
  std::string path;                          // on disk, when bytes is null
  uint64_t offset = 0;                       // where the data starts in path
  // The cache could not keep a compressed form (disk full, read-only): the
  // file is sent as it is, stored, until retryAtNs (steady clock).
  bool stored = false;
  int64_t retryAtNs = 0;
};

class CompressedCache {
 public:
  // dir: folder for the compressed files ("" keeps them in memory only, which
  // means compressing again after eviction); memoryBytes: how many compressed
  // bytes may also stay in memory.
  using Log = std::function<void(const std::string&)>;
  explicit CompressedCache(std::string dir = "", uint64_t memoryBytes = 16u << 20, Log log = {});
  CompressedCache(const CompressedCache&) = delete;
  CompressedCache& operator=(const CompressedCache&) = delete;

  // Creates the folder when it is missing.
  Error init();
  // The compressed form when it is already made (memory or disk), else null.
  // A form read from disk for the first time is checked whole (its
  // checksum and the content's CRC-32); a damaged one is logged, deleted and
  // counts as missing. May be a `stored` form (see Compressed).
  std::shared_ptr<const Compressed> find(const ZipItem& item);
  // The compressed form, compressing the file now when needed. Callers asking
  // for the same file at once share one compression. The file must still
  // have the listed CRC-32 and size. When the form cannot be written to the
  // cache folder, a `stored` form is returned and the reason logged.
  Result<std::shared_ptr<const Compressed>> obtain(const std::string& root, const ZipItem& item,
                                                   const std::function<bool()>& cancelled = {});
  // Forgets forms of files that are no longer listed and deletes their files.
  void retain(const std::vector<ZipItem>& listed);

  uint64_t compressions() const;  // files compressed so far
  uint64_t damaged() const;       // cache files found damaged and deleted
  const std::string& dir() const { return dir_; }

 private:
  struct Pending;
  static std::string key(const ZipItem& item);
  std::string fileFor(const std::string& key) const;
  std::shared_ptr<const Compressed> fromDisk(const std::string& key, const ZipItem& item);
  std::shared_ptr<const Compressed> storedForm(const ZipItem& item, const std::string& why);
  void remember(const std::string& key, std::shared_ptr<const Compressed> c);
  Result<std::shared_ptr<const Compressed>> compress(const std::string& root, const ZipItem& item,
                                                     const std::string& key,
                                                     const std::function<bool()>& cancelled);

  std::string dir_;
  uint64_t memoryLimit_;
  Log log_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Compressed>> entries_;
  std::list<std::string> memoryOrder_;  // keys with bytes in memory, oldest first
  uint64_t memoryUsed_ = 0;
  uint64_t compressions_ = 0;
  uint64_t damaged_ = 0;
  int64_t writeLoggedNs_ = 0;  // last "cannot write" line; at most one a minute
  uint64_t writeUnlogged_ = 0;
  std::unordered_map<std::string, std::shared_ptr<Pending>> pending_;
};

}  // namespace vorn::server
