// The page answered from compiled-in files for a web view that asks by URL:
// which URLs are the page's, how paths decode, what comes back for files,
// missing files and other methods.
#include "platform/common/page_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vorn::PageAsset;
using vorn::PageAssets;
using vorn::pageResponseFor;

// The cases below pick files by index, so a new entry belongs at the end. The PNG entry passes its
// length, 10, because it ends in two NULs; a view made from the bare literal would stop at 8
// bytes.
const PageAsset kFiles[] = {
    {"index.html", "<!doctype html><p>hi"},
    {"main.js", "start()"},
    {"images/bg.png", std::string_view("\x89PNG\r\n\x1a\n\0\0", 10)},
    {"images/ร้าน ค้า.png", "thai"},  // Thai name with a space
    {"a?b.txt", "odd"},
};
const PageAssets kAssets{kFiles, std::size(kFiles)};
// The closing slash is part of the match. It makes a longer host name that merely starts the same
// way differ from the origin, and it rejects the bare host without a path.
constexpr std::string_view kOrigin = "https://launcher.vorn.invalid/";

// Scheme and host match regardless of letter case. The query and fragment are cut off before
// escapes are decoded, so %2F becomes a folder separator while %3F becomes a question mark that
// belongs to the file name a?b.txt.
TEST(PageRequest, FilesBelowTheOriginByDecodedPath) {
  struct Case {
    std::string url;
    std::string_view body;
    std::string_view type;
  } cases[] = {
      {"https://launcher.vorn.invalid/", kFiles[0].data, "text/html; charset=utf-8"},
      {"https://launcher.vorn.invalid/index.html", kFiles[0].data, "text/html; charset=utf-8"},
      {"HTTPS://Launcher.Vorn.Invalid/main.js", kFiles[1].data, "text/javascript; charset=utf-8"},
      {"https://launcher.vorn.invalid/main.js?v=2#top", kFiles[1].data,
       "text/javascript; charset=utf-8"},
      {"https://launcher.vorn.invalid/images/bg.png", kFiles[2].data, "image/png"},
      {"https://launcher.vorn.invalid/images%2Fbg.png", kFiles[2].data, "image/png"},
      {"https://launcher.vorn.invalid/images/%E0%B8%A3%E0%B9%89%E0%B8%B2%E0%B8%99%20"
       "%E0%B8%84%E0%B9%89%E0%B8%B2.png",
       kFiles[3].data, "image/png"},
      {"https://launcher.vorn.invalid/a%3Fb.txt", kFiles[4].data, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    auto r = pageResponseFor(kAssets, kOrigin, "GET", c.url);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->status, 200) << c.url;
    EXPECT_EQ(r->reason, "OK");
    EXPECT_TRUE(r->body == c.body) << c.url;  // binary bytes, NULs included
    EXPECT_NE(r->headers.find("Content-Type: " + std::string(c.type) + "\r\n"), std::string::npos)
        << r->headers;
    // Counts bytes, so bg.png must report 10, its NULs included.
    EXPECT_NE(r->headers.find("Content-Length: " + std::to_string(c.body.size())),
              std::string::npos)
        << r->headers;
  }
}

// Paths are not repaired: dot segments stay unresolved, file names keep their letter case, a
// decoded NUL does not end the name, and a cut-off or non-hex escape matches no file. The
// unescaped a?b.txt is looked up as just a.
TEST(PageRequest, MissingOrUndecodablePathsAreNotFound) {
  for (const char* url : {
           "https://launcher.vorn.invalid/missing.js",
           "https://launcher.vorn.invalid/../index.html",
           "https://launcher.vorn.invalid/./index.html", "https://launcher.vorn.invalid/INDEX.HTML",
           "https://launcher.vorn.invalid/images/", "https://launcher.vorn.invalid/index.html%00",
           "https://launcher.vorn.invalid/index.html%",
           "https://launcher.vorn.invalid/index.html%4",
           "https://launcher.vorn.invalid/index%zz.html",
           "https://launcher.vorn.invalid/a?b.txt",  // the query starts at '?'
       }) {
    auto r = pageResponseFor(kAssets, kOrigin, "GET", url);
    // A missing file still gets an answer; an empty result is for URLs outside the page's origin.
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(r->status, 404) << url;
    EXPECT_EQ(r->reason, "Not Found");
    EXPECT_EQ(r->body, "Not Found");
  }
}

TEST(PageRequest, OtherOriginsAreNotThePages) {
  for (const char* url : {
           "https://example.com/index.html",
           "http://launcher.vorn.invalid/index.html",  // not https
           "https://launcher.vorn.invalid.evil.com/index.html",
           "https://launcher.vorn.invalid",  // no path: not below the origin
           "",
       }) {
    EXPECT_FALSE(pageResponseFor(kAssets, kOrigin, "GET", url)) << url;
    EXPECT_FALSE(vorn::belongsToPage(kOrigin, url)) << url;
  }
  EXPECT_TRUE(vorn::belongsToPage(kOrigin, "https://LAUNCHER.vorn.invalid/x"));
}

// HEAD reports the length of the file, 7 for start(), with an empty body. Method names are
// case-sensitive, so get is refused like POST even though main.js exists.
TEST(PageRequest, OnlyGetAndHeadAreAnswered) {
  auto head = pageResponseFor(kAssets, kOrigin, "HEAD", "https://launcher.vorn.invalid/main.js");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_NE(head->headers.find("Content-Length: 7"), std::string::npos);
  for (const char* method : {"POST", "PUT", "DELETE", "get", ""}) {
    auto r = pageResponseFor(kAssets, kOrigin, method, "https://launcher.vorn.invalid/main.js");
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 405) << method;
  }
}

}  // namespace
