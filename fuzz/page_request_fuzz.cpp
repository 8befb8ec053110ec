// Feeds arbitrary URLs to the answer for the web view's page requests. The
// first byte picks the method; the rest is the URL. Checks that an answer
// comes exactly for URLs below the origin, that a 200 carries a file of the
// page byte for byte, and that everything else is a 404 or 405.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/common/page_request.h"

namespace {

const vorn::PageAsset kFiles[] = {
    {"index.html", "<!doctype html>"},
    {"images/bg.png", std::string_view("\x89PNG\0", 5)},
    {"ร้าน.js", "thai"},
};
const vorn::PageAssets kAssets{kFiles, std::size(kFiles)};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string_view methods[] = {"GET", "HEAD", "POST", ""};
  const std::string_view method = methods[data[0] % 4];
  const std::string_view url(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto r = vorn::pageResponseFor(kAssets, vorn::kPageOrigin, method, url);
  check(r.has_value() == vorn::belongsToPage(vorn::kPageOrigin, url), "answered iff the page's");
  if (!r) return 0;
  if (r->status == 200) {
    check(method == "GET" || method == "HEAD", "200 only for reads");
    bool isFile = false;
    for (const auto& f : kFiles) isFile = isFile || r->body == f.data;
    check(method == "HEAD" ? r->body.empty() : isFile, "200 carries a whole file");
  } else {
    check(r->status == 404 || r->status == 405, "errors are 404 or 405");
  }
  return 0;
}
