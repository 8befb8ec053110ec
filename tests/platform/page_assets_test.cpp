// The page's files as compiled into the program: every file of frontend/dist
// is there byte for byte, found by its path, and typed by its extension.
#include "platform/common/page_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PageAssets, EmbedsEveryFileOfThePageFolderUnchanged) {
  const vorn::PageAssets& assets = vorn::pageAssets();
  const fs::path dir = VORN_PAGE_DIR;
  std::set<std::string> onDisk;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // Table paths are relative to the page folder with forward slashes, as in "images/bg.png";
    // generic_string gives that form on every system.
    const std::string rel = entry.path().lexically_relative(dir).generic_string();
    onDisk.insert(rel);
    const vorn::PageAsset* a = assets.find(rel);
    ASSERT_NE(a, nullptr) << rel;
    EXPECT_EQ(a->path, rel);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both files in full.
    EXPECT_TRUE(a->data == readFile(entry.path())) << rel << " differs from the file";
  }
  // The loop proves that no file is missing; the equal count shows that the table holds no extra
  // entry, such as a file since deleted.
  EXPECT_EQ(assets.count, onDisk.size());
  // An empty folder would pass everything above with 0 equal to 0.
  ASSERT_TRUE(onDisk.count("index.html"));
}

TEST(PageAssets, FindsTheStartPageAndNothingOutsideTheTable) {
  const vorn::PageAssets& assets = vorn::pageAssets();
  const vorn::PageAsset* index = assets.find("index.html");
  ASSERT_NE(index, nullptr);
  // Leading slashes are dropped, however many, and an empty path means the start page.
  for (const char* path : {"", "/", "/index.html", "//index.html"}) {
    EXPECT_EQ(assets.find(path), index) << path;
  }
  // Otherwise the match is exact: letter case counts, dot segments are not resolved, and a folder
  // is not an entry.
  for (const char* path : {"missing.png", "images", "images/", "./index.html", "../dist/index.html",
                           "INDEX.HTML", "index.html/", "index.htm"}) {
    EXPECT_EQ(assets.find(path), nullptr) << path;
  }
  vorn::PageAssets empty;
  EXPECT_EQ(empty.find("index.html"), nullptr);
}

TEST(PageAssets, MimeTypeByExtension) {
  // The type comes from what follows the last dot of the file name, in either letter case:
  // "archive.tar.gz" is judged by "gz", which has no type of its own and gets the general one. The
  // dot in "images.d/README" belongs to the folder and does not count, while ".png" is all
  // extension.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"main.js", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"images/bg.png", "image/png"},
      {"images/favicon.ico", "image/x-icon"},
      {"images/icon.svg", "image/svg+xml"},
      {"images/photo.JPG", "image/jpeg"},
      {"images/art.webp", "image/webp"},
      {"fonts/thai.woff2", "font/woff2"},
      {"data.json", "application/json"},
      {"archive.tar.gz", "application/octet-stream"},
      {"images.d/README", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {".png", "image/png"},
  };
  for (const Case& c : cases) EXPECT_EQ(vorn::mimeTypeFor(c.path), c.type) << c.path;
}

}  // namespace
