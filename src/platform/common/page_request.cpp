// Mapping the web view's page URLs to the files compiled into the program.
#include "platform/common/page_request.h"

namespace vorn {

namespace {

// Answers a page request as plain data, checking in a fixed order: the origin prefix, the method,
// the percent-decoding, then the asset lookup. A URL outside the origin gives nullopt, while later
// failures become short text answers. The response's reason and body are views of string literals
// or asset bytes, so the asset data must outlive it.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != lower(prefix[i])) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// %XX sequences decoded; nullopt for a broken one or a decoded NUL, which no
// file name holds.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be present: in "a%4" the sign is at 1, and 1 + 2 reaches the size 3.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    // Steps over the two digits. Decoded text is not scanned again, so "%2541" becomes "%41", not
    // "A".
    i += 2;
  }
  return out;
}

PageResponse textAnswer(int status, std::string_view reason) {
  PageResponse r;
  r.status = status;
  r.reason = reason;
  r.headers = "Content-Type: text/plain; charset=utf-8";
  r.body = reason;
  return r;
}

}  // namespace

bool belongsToPage(std::string_view origin, std::string_view url) {
  return startsWithNoCase(url, origin);
}

std::optional<PageResponse> pageResponseFor(const PageAssets& assets, std::string_view origin,
                                            std::string_view method, std::string_view url) {
  if (!startsWithNoCase(url, origin)) return std::nullopt;
  std::string_view path = url.substr(origin.size());
  // The cut comes before decoding, so an encoded "%3F" stays part of the name. Without a "?" or
  // "#", npos keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  if (method != "GET" && method != "HEAD") return textAnswer(405, "Method Not Allowed");
  std::optional<std::string> name = percentDecoded(path);
  const PageAsset* asset = name ? assets.find(*name) : nullptr;
  if (!asset) return textAnswer(404, "Not Found");
  PageResponse r;
  r.status = 200;
  r.reason = "OK";
  r.headers = "Content-Type: " + std::string(mimeTypeFor(asset->path)) +
              "\r\nContent-Length: " + std::to_string(asset->data.size()) +
              "\r\nCache-Control: no-store";
  // HEAD gets the same headers, including the full Content-Length, with an empty body.
  if (method == "GET") r.body = asset->data;
  return r;
}

}  // namespace vorn
