// Raw Deflate decompression with the CRC-32 of its output. Together with
// crc32Update (core/update/crc32.h) this is the only place in the launcher
// core where the compression library is used, so another one (zlib) can be
// plugged in here; vorn-server compresses with it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/update/crc32.h"
#include "core/base/error.h"

namespace vorn {

class Inflater {
 public:
  struct Step {
    size_t consumed = 0;    // input bytes taken
    size_t produced = 0;    // output bytes written
    bool finished = false;  // the Deflate stream's last block has been written out
  };

  virtual ~Inflater() = default;
  // Starts a new raw Deflate stream (no zlib or gzip wrapper).
  virtual void reset() = 0;
  // Decompresses from in into out, as far as either allows. Damaged data is
  // an error; the stream must not be used after one until reset.
  virtual Result<Step> inflate(const unsigned char* in, size_t inSize, unsigned char* out,
                               size_t outSize) = 0;
  // CRC-32 of everything produced since reset.
  virtual uint32_t crc() const = 0;
};

// The decompressor state is large; make one and reuse it for many streams.
std::unique_ptr<Inflater> newInflater();

}  // namespace vorn
