/*
 * Resolves a reference by letting libcurl's URL handle do the work: the base is set first, the
 * reference is set over it, and the result is read back as text. Failures come back as errors
 * naming the inputs.
 */
#include "core/net/url_resolve.h"

#include <curl/curl.h>

#include <memory>

namespace vorn {

namespace {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextFree {
  void operator()(char* p) const { curl_free(p); }
};

}  // namespace

Result<std::string> resolveUrl(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url) return Error("url: out of memory");
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    return Error("url: cannot read " + base);
  // Setting a URL on a handle that holds one resolves it against that one.
  if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    return Error("url: cannot resolve " + reference + " against " + base);
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
    return Error("url: cannot resolve " + reference + " against " + base);
  // libcurl allocated the text, so it must go back through curl_free, even if building the
  // returned string throws.
  std::unique_ptr<char, CurlTextFree> owned(text);
  return std::string(text);
}

}  // namespace vorn
