// Answers the web view's requests for the page from the files compiled into
// the program, for shells whose web view hands over plain URLs (WebView2's
// resource requests). No web view here: the answer is plain data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/common/page_assets.h"

namespace vorn {

// Where the page lives for such shells: an https origin whose host can never
// resolve (".invalid" is reserved), so nothing of the page goes to a network.
inline constexpr std::string_view kPageOrigin = "https://launcher.vorn.invalid/";

struct PageResponse {
  int status = 200;
  std::string_view reason;  // "OK", "Not Found", ...
  std::string headers;      // "Name: value" lines joined by "\r\n", no final one
  std::string_view body;    // the asset's bytes, or a short text
};

// Whether url lies below origin (scheme and host compared case-insensitively).
bool belongsToPage(std::string_view origin, std::string_view url);

// The answer to method url, or nullopt when url is not below origin (the
// request is not the page's to answer). origin ends with "/"; its scheme and
// host match case-insensitively. The path is percent-decoded; query and
// fragment are ignored; "" and "/" name the start page. A path that does not
// decode, or names no file, is a 404; any method but GET and HEAD is a 405.
std::optional<PageResponse> pageResponseFor(const PageAssets& assets, std::string_view origin,
                                            std::string_view method, std::string_view url);

}  // namespace vorn
