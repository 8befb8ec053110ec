// The server's file list is outside input: any body must give a list or a
// "check: bad JSON: " error, and a list must survive the package request's
// writer and read back unchanged. The Windows name rules take any list and
// any name without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/update/protocol.h"
#include "core/update/windows_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto list = vorn::parseFileList(body);
  if (!list) {
    if (list.error().text().rfind("check: bad JSON: ", 0) != 0) std::abort();
    return 0;
  }
  if (vorn::Error e = vorn::findCaseCollision(*list);
      e && e.text().rfind("check: names differ only in letter case: ", 0) != 0)
    std::abort();
  for (const auto& group : *list) {
    for (const auto& f : group) (void)vorn::windowsRefusesPath(f.Name);
    auto back = vorn::parseFileList("[" + vorn::packageRequestBody(group) + "]");
    if (!back || back->size() != 1 || (*back)[0] != group) std::abort();
  }
  return 0;
}
