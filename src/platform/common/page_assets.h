// The page's files, compiled into the program, and the MIME type each one is
// served with. Nothing here touches the file system at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorn {

struct PageAsset {
  std::string_view path;  // relative to the page's folder, "/" separated
  std::string_view data;
};

struct PageAssets {
  const PageAsset* files = nullptr;
  std::size_t count = 0;

  // The file at path; a leading "/" is ignored and an empty path (or a bare
  // "/") names the start page. nullptr when there is no such file.
  const PageAsset* find(std::string_view path) const;
};

// The launcher page (frontend/dist), generated at build time.
const PageAssets& pageAssets();

// The start page's path inside the page's folder.
inline constexpr std::string_view kStartPage = "index.html";

// MIME type by file extension (case-insensitive); "application/octet-stream"
// when the extension is unknown.
std::string_view mimeTypeFor(std::string_view path);

}  // namespace vorn
