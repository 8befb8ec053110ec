// Feeds arbitrary bytes to the release manifest reader. What it accepts must
// write back and read again to the same manifest, and keep its rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/release/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = vorn::release::parseManifest(text);
  if (!m) return 0;
  for (const auto& f : m->files)
    if (!vorn::release::validManifestPath(f.path)) std::abort();
  auto written = vorn::release::writeManifest(*m);
  if (!written) std::abort();
  auto again = vorn::release::parseManifest(*written);
  if (!again || !(*again == *m)) std::abort();
  auto twice = vorn::release::writeManifest(*again);
  if (!twice || *twice != *written) std::abort();
  return 0;
}
