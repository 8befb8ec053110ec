// Read access to a zip archive through its central directory: entry records
// and each entry's stored (still compressed) bytes. Decompression is left to
// the caller, which picks the faster inflater.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

struct zip;
struct zip_file;

namespace vorn {

struct ZipEntry {
  std::string name;   // as stored, "/" separated
  uint64_t size = 0;  // uncompressed
  uint64_t compressedSize = 0;
  uint32_t crc = 0;
  uint16_t method = 0;  // 0 stored, 8 Deflate
  bool encrypted = false;
  bool isDir = false;  // trailing "/" or a directory in the external attributes
  // Made on a Unix-like system with an execute bit set: the file is a program
  // (the game executable must stay startable after an update).
  bool executable = false;
};

class ZipReader {
 public:
  static constexpr uint16_t kStored = 0;
  static constexpr uint16_t kDeflate = 8;

  // The entry's stored bytes, as they are in the archive.
  class RawReader {
   public:
    ~RawReader();
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;
    // Up to size bytes; 0 at the end of the entry's data.
    Result<size_t> read(void* buf, size_t size);

   private:
    friend class ZipReader;
    explicit RawReader(zip_file* f) : f_(f) {}
    zip_file* f_;
  };

  // Opens the archive and reads its central directory.
  static Result<std::unique_ptr<ZipReader>> open(const std::string& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::vector<ZipEntry>& entries() const { return entries_; }
  Result<std::unique_ptr<RawReader>> openRaw(size_t index);

 private:
  ZipReader(zip* za, std::vector<ZipEntry> entries) : za_(za), entries_(std::move(entries)) {}
  zip* za_;
  std::vector<ZipEntry> entries_;
};

}  // namespace vorn
