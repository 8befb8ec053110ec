// What the page shows besides the update status: news, banner and links.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace vorn {

// The plain data behind the page's news, banner and links, with the to_json overloads that turn it
// into JSON. The defaulted comparisons go field by field, so the same news in another order counts
// as different, while links compare by key and value.
struct NewsItem {
  std::string Title;
  std::string Date;
  bool New = false;
  std::string URL;
  bool operator==(const NewsItem&) const = default;
};

struct BannerInfo {
  std::string Image;
  std::string Title;
  std::string Subtitle;
  std::string URL;
  bool operator==(const BannerInfo&) const = default;
};

struct LauncherInfo {
  std::vector<NewsItem> News;
  BannerInfo Banner;
  std::map<std::string, std::string> Links;
  bool operator==(const LauncherInfo&) const = default;
};

void to_json(Json& j, const NewsItem& n);
void to_json(Json& j, const BannerInfo& b);
void to_json(Json& j, const LauncherInfo& i);

}  // namespace vorn
