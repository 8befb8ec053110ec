// Read access to a zip archive through its central directory (PKWARE
// APPNOTE, zip64 included): entry records and each entry's stored (still
// compressed) bytes. Decompression is left to the caller, which picks the
// faster inflater.
//
// The central directory is parsed here rather than by a library so that the
// name bytes reach the caller exactly as stored (a NUL byte included), and so
// that several threads can read different entries at once: every read is a
// positioned read on the one descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/unique_fd.h"

namespace vorn {

struct ZipEntry {
  std::string name;   // bytes as stored, "/" separated; may hold any byte
  uint64_t size = 0;  // uncompressed
  uint64_t compressedSize = 0;
  uint64_t headerOffset = 0;  // of the local file header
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

  // The entry's stored bytes, as they are in the archive. One reader belongs
  // to one thread; readers of the same archive may run side by side.
  class RawReader {
   public:
    // Up to size bytes; 0 at the end of the entry's data.
    Result<size_t> read(void* buf, size_t size);

   private:
    friend class ZipReader;
    RawReader(int fd, uint64_t offset, uint64_t left) : fd_(fd), offset_(offset), left_(left) {}
    int fd_;
    uint64_t offset_;
    uint64_t left_;
  };

  // Opens the archive and reads its central directory. Archives that two
  // readers could read differently are refused: an end record hidden in
  // another's comment, a central directory that does not end right at its
  // end record, an entry count that disagrees with the directory, entries
  // whose bytes overlap each other or the directory.
  static Result<std::unique_ptr<ZipReader>> open(const std::string& path);

  // The central directory of an archive of size bytes, read through read
  // (exactly size bytes at offset, false at the end of what it holds, err set
  // on a read error) by the rules of open; path names the archive in errors.
  // A package read as it arrives is checked by these rules too.
  using ReadAt = std::function<bool(uint64_t offset, void* buf, size_t size, int& err)>;
  struct Directory {
    std::vector<ZipEntry> entries;
    std::vector<uint64_t> limits;  // per entry: where the next entry's bytes begin
    uint64_t offset = 0;           // of the central directory
  };
  static Result<Directory> readDirectory(uint64_t size, const ReadAt& read,
                                         const std::string& path);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Finds the entry's data behind its local header. Safe to call from
  // several threads at once.
  Result<RawReader> openRaw(size_t index) const;

 private:
  explicit ZipReader(int fd) : fd_(fd) {}
  UniqueFd fd_;
  uint64_t fileSize_ = 0;
  std::vector<ZipEntry> entries_;
  std::vector<uint64_t> limits_;  // per entry: where the next entry's bytes begin
};

}  // namespace vorn
