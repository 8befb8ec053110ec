// A package read as it arrives, front to back: each local header, then the
// entry's data (copied or inflated) handed on while the next bytes are still
// on their way, then the central directory, which is held to what went by.
//
// Only what can be delimited without the central directory streams: stored
// or Deflate entries, not encrypted; an entry with a data descriptor (sizes
// and CRC-32 after the data) when it is Deflate (the stream ends itself) or
// when its size is known beforehand (the size the run asked for). Anything
// else is an error, and the caller reads the package the ordinary way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/update/zip_reader.h"

namespace vorn {

class Inflater;

struct StreamEntry {
  std::string name;  // bytes as stored
  uint16_t method = 0;
  uint32_t crc = 0;  // the local header's (0 when a descriptor follows)
  uint64_t size = 0;
  uint64_t compressedSize = 0;
  bool descriptor = false;  // general purpose bit 3
  bool isDir = false;       // the name ends in "/"
  uint64_t headerOffset = 0;
};

class ZipStream {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // A new entry. Gives the size the entry must have when the receiver
    // knows it (what was asked for), or why it refuses the entry.
    virtual Result<std::optional<uint64_t>> begin(const StreamEntry& e) = 0;
    // The entry's content, in order.
    virtual Error data(const unsigned char* p, size_t n) = 0;
    // The entry's content has ended and agrees with its header (or its data
    // descriptor) in size and CRC-32.
    virtual Error end(const StreamEntry& e, uint32_t crc) = 0;
  };

  explicit ZipStream(Sink& sink);
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // The next bytes of the package. After an error the stream is done.
  Error feed(const unsigned char* p, size_t n);
  // The package has ended: it must end with its end record, and its central
  // directory (read by ZipReader's rules) must list exactly the entries
  // that went by, with the same names, methods, sizes and CRC-32 values.
  // Gives the directory's entries, in the directory's order.
  Result<std::vector<ZipEntry>> finish();

  // Entries handed to Sink::end so far.
  size_t completed() const { return seen_.size(); }
  // Bytes taken so far.
  uint64_t offset() const { return offset_; }

 private:
  enum class State { signature, local, names, data, descriptor, search, tail, failed };
  Error step(const unsigned char*& p, size_t& n);
  Error startEntry();
  Error dataStep(const unsigned char*& p, size_t& n);
  Error dataEnd();
  Error findDescriptor();
  Error endEntry(uint32_t crc, uint64_t compressed, uint64_t size);
  Error fail(Error e);
  // Gathers bytes into head_ until it holds want; false while more are needed.
  bool gather(const unsigned char*& p, size_t& n, size_t want);
  void keep(const unsigned char* p, size_t n);

  Sink& sink_;
  State state_ = State::signature;
  Error error_;
  uint64_t offset_ = 0;  // of the next byte taken
  std::string head_;     // a header gathered across feeds
  StreamEntry entry_;
  size_t nameLen_ = 0, extraLen_ = 0;
  bool zip64_ = false;                 // the local header had a zip64 field
  std::optional<uint64_t> limit_;      // content bytes the entry may have
  uint64_t left_ = 0;                  // stored: content bytes still to come
  std::optional<uint64_t> compLeft_;   // Deflate: compressed bytes still to come, when known
  uint64_t produced_ = 0;              // content bytes handed on
  uint64_t consumed_ = 0;              // stored bytes of the entry taken
  uint32_t crc_ = 0;
  std::unique_ptr<Inflater> inflater_;
  std::unique_ptr<unsigned char[]> out_;
  struct Seen {
    StreamEntry entry;
    uint32_t crc;
    uint64_t size;
    uint64_t compressed;
  };
  std::vector<Seen> seen_;
  // The bytes from the central directory on, and the ones just before them
  // (the end record is looked for in the archive's last 64 KiB).
  uint64_t tailStart_ = 0;
  std::string tail_;
  std::string before_;
};

}  // namespace vorn
