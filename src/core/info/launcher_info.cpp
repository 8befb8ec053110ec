// The JSON form of the news, banner and links sent to the page.
#include "core/info/launcher_info.h"

namespace vorn {

void to_json(Json& j, const NewsItem& n) {
  j = Json::object();
  j["title"] = n.Title;
  j["date"] = n.Date;
  j["new"] = n.New;
  j["url"] = n.URL;
}

void to_json(Json& j, const BannerInfo& b) {
  j = Json::object();
  j["image"] = b.Image;
  j["title"] = b.Title;
  j["subtitle"] = b.Subtitle;
  j["url"] = b.URL;
}

void to_json(Json& j, const LauncherInfo& i) {
  j = Json::object();
  j["news"] = Json::array();
  for (const auto& n : i.News) j["news"].push_back(n);
  j["banner"] = i.Banner;
  j["links"] = Json::object();
  for (const auto& [k, v] : i.Links) j["links"][k] = v;
}

}  // namespace vorn
