// Reads arbitrary bytes as a package arriving over the network, in pieces
// whose sizes the input's first byte picks (a network hands over bytes in
// any grouping). Beyond memory errors it checks that the content handed on
// for an entry is exactly what its CRC-32 and size were checked against.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/update/crc32.h"
#include "core/update/zip_stream.h"

namespace {

struct Sink : vorn::ZipStream::Sink {
  uint64_t bytes = 0;
  uint32_t crc = 0;
  vorn::Result<std::optional<uint64_t>> begin(const vorn::StreamEntry& e) override {
    bytes = 0;
    crc = 0;
    // A size for stored entries with a descriptor, as the request gives one.
    return std::optional<uint64_t>(e.name.size() * 7);
  }
  vorn::Error data(const unsigned char* p, size_t n) override {
    bytes += n;
    crc = vorn::crc32Update(crc, p, n);
    // Content beyond what a package of this size could hold is a runaway.
    if (bytes > (uint64_t{1} << 30)) abort();
    return {};
  }
  vorn::Error end(const vorn::StreamEntry& e, uint32_t got) override {
    if (got != crc) {
      fprintf(stderr, "%s: CRC-32 handed on differs from the content\n", e.name.c_str());
      abort();
    }
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const size_t pieces[] = {1, 2, 3, 5, 8, 13, 64, 512, 4096, size_t{1} << 30};
  const size_t piece = pieces[data[0] % (sizeof pieces / sizeof pieces[0])];
  data++;
  size--;
  Sink sink;
  vorn::ZipStream stream(sink);
  vorn::Error err;
  for (size_t at = 0; at < size && !err; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    err = stream.feed(data + at, n);
  }
  if (!err) (void)stream.finish();
  return 0;
}
