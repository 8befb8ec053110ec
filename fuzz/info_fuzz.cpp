// Feeds arbitrary bytes to the info document decoder, the merge and the URL test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/info/content.h"
#include "core/info/info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  (void)vorn::isWebURL(body);
  auto doc = vorn::decodeRemoteInfo(body);
  if (!doc) return 0;
  vorn::LauncherInfo info = vorn::defaultInfo();
  vorn::merge(info, *doc);
  // What the merge lets through must hold whatever the document said.
  if (info.Links.size() != 5) std::abort();
  for (const auto& n : info.News) {
    if (n.Title.find_first_not_of(" \t\n\v\f\r") == std::string::npos) std::abort();
    if (!n.URL.empty() && !vorn::isWebURL(n.URL)) std::abort();
  }
  if (!info.Banner.URL.empty() && !vorn::isWebURL(info.Banner.URL)) std::abort();
  if (!info.Banner.Image.empty() && !vorn::isWebURL(info.Banner.Image)) std::abort();
  vorn::Json j = info;
  (void)j.dump(-1, ' ', false, vorn::Json::error_handler_t::replace);
  return 0;
}
