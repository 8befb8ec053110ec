// Looking up the compiled-in page files and the MIME type of each.
#include "platform/common/page_assets.h"

#include <array>
#include <utility>

#include "core/base/text.h"

namespace vorn {

// Finds a compiled-in page file by walking the asset table, and picks a MIME type from a file
// name's ending; the two lookups share no state, and unknown input gives nullptr or a general
// binary type.
const PageAsset* PageAssets::find(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = kStartPage;
  // The match is exact and case-sensitive, so "Index.html" does not find "index.html". The result
  // points into the table itself, so it lives as long as files does.
  for (std::size_t i = 0; i < count; ++i) {
    if (files[i].path == path) return &files[i];
  }
  return nullptr;
}

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
}};

}  // namespace

std::string_view mimeTypeFor(std::string_view path) {
  // Only the last segment counts, so a dot in a folder name is no extension: "v1.2/readme" gets
  // the fallback type.
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    for (const auto& [e, type] : kTypes) {
      if (equalsIgnoringAsciiCase(ext, e)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace vorn
