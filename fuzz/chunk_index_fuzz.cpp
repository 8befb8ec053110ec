// Feeds arbitrary bytes to the chunk index reader. What it accepts must keep
// the index rules, write back and read again to the same index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/release/chunk_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = vorn::release::parseChunkIndex(text);
  if (!index) return 0;
  if (vorn::release::checkChunkIndex(*index)) std::abort();
  auto written = vorn::release::writeChunkIndex(*index);
  if (!written) std::abort();
  auto again = vorn::release::parseChunkIndex(*written);
  if (!again || !(*again == *index)) std::abort();
  return 0;
}
