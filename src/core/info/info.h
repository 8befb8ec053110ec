// The server's info document: fetching, decoding, validation, merge and the
// one URL test used for everything handed to the system browser.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/info/launcher_info.h"

namespace vorn {

// The info document as decoded; absent parts leave the current content alone.
struct remoteInfo {
  std::vector<NewsItem> News;
  std::optional<BannerInfo> Banner;
  std::map<std::string, std::string> Links;
  std::optional<int64_t> Players;
};

// The whole info exchange, from connecting to the last byte, must fit in this.
inline constexpr std::chrono::milliseconds infoTimeout{8000};
// At most this much of the (unpacked) body is read.
inline constexpr std::size_t infoMaxBytes = 1 << 20;

// GET <base>/info and decode the answer. timeout is only shortened by tests.
Result<remoteInfo> fetchRemoteInfo(const ContextPtr& ctx, const std::string& base,
                                   std::chrono::milliseconds timeout = infoTimeout);

// Decodes the first JSON value of body (trailing bytes are ignored). Any value
// of the wrong type under a known key fails the whole document.
Result<remoteInfo> decodeRemoteInfo(std::string_view body);

// Merges a decoded document into info: news and banner replace, links only
// update existing keys, non-web URLs are emptied or ignored.
void merge(LauncherInfo& info, const remoteInfo& doc);

// True for an http/https URL (scheme in any case) with a host, after trimming
// white space at both ends.
bool isWebURL(const std::string& text);

}  // namespace vorn
