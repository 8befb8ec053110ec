#include "core/update/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/base/json.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

using test::LoopbackServer;

TEST(ParseFileList, Table) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string body;
    bool ok;
    FileList want;
  };
  const FileMetadata a{"a.txt", 5, 123, "yes"};
  const Case cases[] = {
      // Empty lists: no failure, the run ends in "outdated".
      {"", true, {}},
      {"  \r\n\t ", true, {}},
      {"[]", true, {}},
      {"null", true, {}},
      {bom, true, {}},
      {bom + "\r\n\r\n", true, {}},
      {"\xC2\xA0\xE3\x80\x80[]\xE2\x80\xA9", true, {}},  // Unicode spaces around
      // Byte order mark, then a list.
      {bom + R"([[{"name":"a.txt","size":5,"hash":123,"repeat":"yes"}]])", true, {{a}}},
      // Keys without regard to case, unknown keys ignored, later key wins.
      {R"([[{"NAME":"x","Name":"a.txt","Size":5,"HASH":123,"REPEAT":"yes","extra":[1,{}]}]])",
       true,
       {{a}}},
      // A byte that is not UTF-8 and a lone surrogate read as U+FFFD, as
      // Go's decoder reads them; under an unknown key they are dropped.
      {R"([[{"x":"\ud800","name":"a.txt","size":5,"hash":123,"repeat":"yes","y":"\udfff"}]])",
       true,
       {{a}}},
      {"[[{\"x\":\"\xff\xc3\",\"name\":\"a.txt\",\"size\":5,\"hash\":123,\"repeat\":\"yes\"}]]",
       true,
       {{a}}},
      {R"([[{"name":"\ud83d\ude00\ud800\ud800\u0041\\ud800\udc00"}]])",
       true,
       {{FileMetadata{"\U0001F600\uFFFD\uFFFDA\\ud800\uFFFD", 0, 0, ""}}}},
      {"[[{\"name\":\"a\xe0\x80"
       "b\"}]]",
       true,
       {{FileMetadata{"a\uFFFD\uFFFDb", 0, 0, ""}}}},
      {"[[{\"\xC5\xBF"
       "ize\":5,\"name\":\"a.txt\",\"hash\":123,\"repeat\":\"yes\"}]]",
       true,
       {{a}}},
      // null leaves zero; null groups and entries are empty.
      {R"([[{"name":null,"size":null,"hash":null,"repeat":null}, null], null, []])",
       true,
       {{FileMetadata{}, FileMetadata{}}, {}, {}}},
      // Edges of the number ranges.
      {R"([[{"hash":4294967295,"size":9223372036854775807}],[{"size":-1,"hash":0}]])",
       true,
       {{FileMetadata{"", INT64_MAX, 4294967295u, ""}}, {FileMetadata{"", -1, 0, ""}}}},
      // Whole-list failures.
      {R"([[{"hash":4294967296}]])", false, {}},
      {R"([[{"hash":-1}]])", false, {}},
      {R"([[{"hash":1.5}]])", false, {}},
      {R"([[{"hash":1e3}]])", false, {}},
      {R"([[{"size":2.0}]])", false, {}},
      {R"([[{"size":9223372036854775808}]])", false, {}},
      {R"([[{"size":"5"}]])", false, {}},
      {R"([[{"name":5}]])", false, {}},
      {R"([[{"repeat":true}]])", false, {}},
      {R"([[{"name":"ok"}], [{"name":"a","hash":99999999999999999999999}]])", false, {}},
      {R"({"name":"a"})", false, {}},
      {R"([{"name":"a"}])", false, {}},
      {R"([["a"]])", false, {}},
      {R"([[1]])", false, {}},
      {"[[", false, {}},
      {"[] []", false, {}},
      {bom + bom + "[]", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parseFileList(c.body);
    ASSERT_EQ(got.ok(), c.ok) << c.body << " -> " << got.error().text();
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.body;
    } else {
      EXPECT_EQ(got.error().text().rfind("check: bad JSON: ", 0), 0u) << got.error().text();
      EXPECT_GT(got.error().text().size(), std::string("check: bad JSON: ").size());
    }
  }
}

// Keys the record does not have are read over whatever their value, wherever
// they stand among the known keys.
TEST(ParseFileList, UnknownKeysOfEveryTypeAreIgnored) {
  const std::string values[] = {"null",
                                "true",
                                "false",
                                "0",
                                "-1.5e300",
                                R"("")",
                                R"("yes")",
                                R"("a94a8fe5ccb19ba61c4c0873d391e987982fbbd3")",
                                R"("\u00e9\n")",
                                "{}",
                                "[]",
                                R"({"name":"b.txt","size":"x","hash":[-1]})",
                                R"([["s",{"repeat":7}],"t",null])",
                                R"({"a":{"b":["c",{"d":"e"}]}})"};
  const std::string known = R"("name":"a.txt","size":5,"hash":123,"repeat":"yes")";
  const FileList want = {{FileMetadata{"a.txt", 5, 123, "yes"}}, {}};
  for (const std::string& v : values) {
    const std::string pair = "\"sha256\":" + v;
    for (const std::string& entry : {
             "{" + pair + "," + known + "}",
             "{" + known + "," + pair + "}",
             R"({"name":"a.txt",)" + pair + R"(,"size":5,"hash":123,"repeat":"yes"})",
             "{" + pair + ",\"Extra\":" + v + "," + known + "," + pair + "}",
         }) {
      const std::string body = "[[" + entry + "],[]]";
      auto got = parseFileList(body);
      ASSERT_TRUE(got.ok()) << body << " -> " << got.error().text();
      EXPECT_EQ(*got, want) << body;
    }
  }
}

std::string nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ParseFileList, ErrorTextsQuoteTheOffendingValue) {
  const std::string deepEntry = nested(9000);
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"name":"a"})", "the file list is not an array of groups"},
      {R"("text")", "the file list is not an array of groups"},
      {R"([[], {"name":"a"}])", "group 2 is not an array of files"},
      {R"([["a"]])", R"(cannot read "a" as "entry", an object (group 1, entry 1))"},
      {R"([[{"hash":4294967296}]])",
       R"(cannot read 4294967296 as "hash", an unsigned 32-bit whole number (group 1, entry 1))"},
      {R"([[{}], [null, {"size":2.0}]])",
       R"(cannot read 2.0 as "size", a signed 64-bit whole number (group 2, entry 2))"},
      {R"([[{"repeat":{"a":[1,true,{"b":null}],"c":"a long text that goes on"}}]])",
       R"(cannot read {"a":[1,true,{"b":null}],"c":"a long tex... as "repeat", a text (group 1, entry 1))"},
      {R"([[{}, "ก\n)" + std::string(60, 'x') + R"("]])",
       "cannot read \"\xE0\xB8\x81\\n" + std::string(34, 'x') +
           "... as \"entry\", an object (group 1, entry 2)"},
      // A deep value is quoted by its start only.
      {"[[" + deepEntry + "]]",
       "cannot read " + std::string(40, '[') + "... as \"entry\", an object (group 1, entry 1)"},
      // The first wrong value in the document decides, duplicates included.
      {R"([[{"name":1,"name":"a"}], [7]])",
       R"(cannot read 1 as "name", a text (group 1, entry 1))"},
  };
  for (const auto& c : cases) {
    auto got = parseFileList(c.body);
    ASSERT_FALSE(got.ok()) << c.body.substr(0, 80);
    EXPECT_EQ(got.error().text(), "check: bad JSON: " + c.want);
  }
  // A syntax error anywhere comes before a wrong value.
  auto got = parseFileList(R"([["a"], [)");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().text().find("parse error"), std::string::npos) << got.error().text();
}

// Nesting from a hostile server ends in an error at a bounded depth, never in
// a crash; a deep value under an unknown key is read over up to that depth.
TEST(ParseFileList, DeepNesting) {
  const std::string entryStart = R"([[{"name":"a","extra":)", entryEnd = R"(,"size":1}]])";
  std::string deepObjects;
  for (int i = 0; i < 60000; ++i) deepObjects += R"({"a":)";
  deepObjects += "1" + std::string(60000, '}');
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  } cases[] = {
      {"60000 levels", nested(60000), false},
      {"60000 levels under an unknown key", entryStart + nested(60000) + entryEnd, false},
      {"60000 objects", entryStart + deepObjects + entryEnd, false},
      // The list, the group and the entry take three levels of the 10000.
      {"10000 levels in all", entryStart + nested(9997) + entryEnd, true},
      {"10001 levels in all", entryStart + nested(9998) + entryEnd, false},
      {"unknown key holding deep objects",
       entryStart + R"({"a":)" + std::string(5000, '[') + std::string(5000, ']') + "}" + entryEnd,
       true},
  };
  for (const auto& c : cases) {
    auto got = parseFileList(c.body);
    ASSERT_EQ(got.ok(), c.ok) << c.name << ": " << got.error().text();
    if (c.ok) {
      EXPECT_EQ(*got, (FileList{{FileMetadata{"a", 1, 0, ""}}})) << c.name;
    } else {
      EXPECT_EQ(got.error().text().rfind("check: bad JSON: ", 0), 0u) << got.error().text();
    }
  }
  EXPECT_NE(parseFileList(nested(60000)).error().text().find("max depth"), std::string::npos);
}

TEST(PackageRequestBody, KeysInOrderValuesAsListedHtmlEscaped) {
  std::vector<FileMetadata> files = {
      {"data/a<b>&c.txt", 12, 4294967295u, "Yes"},
      {"", 0, 0, ""},
      {"q\"\\\n\x01\xE2\x80\xA8\xE0\xB8\x81", -3, 7, "no"},
  };
  EXPECT_EQ(
      packageRequestBody(files),
      R"([{"name":"data/a\u003cb\u003e\u0026c.txt","size":12,"hash":4294967295,"repeat":"Yes"},)"
      R"({"name":"","size":0,"hash":0,"repeat":""},)"
      "{\"name\":\"q\\\"\\\\\\n\\u0001\\u2028\xE0\xB8\x81\",\"size\":-3,\"hash\":7,\"repeat\":"
      "\"no\"}]");
  EXPECT_EQ(packageRequestBody({}), "[]");
  // What we send reads back as the same records.
  auto back = parseFileList("[" + packageRequestBody(files) + "]");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->at(0), files);
}

TEST(FileListBody, ReadsBackAsTheSameListWithBadBytesReplaced) {
  const FileList list = {
      {{"a<b>&c.txt", 12, 4294967295u, "yes"}, {"q\"\\\n\x01\xE0\xB8\x81", 0, 7, "no"}},
      {{"big.pak", int64_t{1} << 40, 1, "no"}},
  };
  std::string body = fileListBody(list);
  const std::string first =
      R"([[{"name":"a<b>&c.txt","size":12,"hash":4294967295,"repeat":"yes"},)";
  EXPECT_EQ(body.substr(0, first.size()), first);
  auto back = parseFileList(body);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, list);
  EXPECT_EQ(fileListBody({}), "[]");
  // A byte that is not UTF-8 still gives a list the launcher can read.
  back = parseFileList(fileListBody({{{"bad\xFF.txt", 1, 2, "no"}}}));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->at(0).at(0).Name, "bad\xEF\xBF\xBD.txt");
  // Byte for byte what a general JSON writer makes of the same records, for
  // every kind of text a name can hold.
  const FileList names = {
      {{"plain.txt", 1, 2, "yes"},
       {"<>&'/", 3, 4, "no"},
       {"tab\there \x7f \x1f \"q\" \\", 5, 6, "no"},
       {"\xE0\xB8\x97\xE0\xB8\x94 \xE2\x80\xA8\xE2\x80\xA9 \xF0\x9F\x98\x80", 7, 8, "yes"}}};
  Json doc = Json::array();
  for (const FileGroup& group : names) {
    Json records = Json::array();
    for (const FileMetadata& f : group)
      records.push_back(
          Json{{"name", f.Name}, {"size", f.Size}, {"hash", f.Hash}, {"repeat", f.Repeat}});
    doc.push_back(std::move(records));
  }
  EXPECT_EQ(fileListBody(names), doc.dump());
}

TEST(Protocol, RequestsUnderTheBasePath) {
  LoopbackServer s;
  std::string versionPath;
  int versionCode = 200;
  std::string listBody;
  int listCode = 200;
  s.srv.Get(R"(/download/version/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    versionPath = req.path;
    res.status = versionCode;
    res.set_content("whatever", "text/plain");
  });
  s.srv.Get("/download/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/download/version/00ABCDEF/1", 301);
  });
  s.srv.Get("/download/check", [&](const httplib::Request&, httplib::Response& res) {
    res.status = listCode;
    res.set_content(listBody, "application/json");
  });
  s.start();
  const std::string base = s.url() + "/download";
  HttpClient c;
  auto bg = Context::background();

  EXPECT_FALSE(checkVersion(bg, c, base, "00ABCDEF"));
  EXPECT_EQ(versionPath, "/download/version/00ABCDEF/1");
  for (int code : {201, 202}) {
    versionCode = code;
    Error e = checkVersion(bg, c, base, "0");
    EXPECT_FALSE(e) << code << ": " << e.text();
  }
  for (int code : {404, 500, 302}) {
    versionCode = code;
    EXPECT_EQ(checkVersion(bg, c, base, "0").text(), "version check: HTTP " + std::to_string(code));
  }

  listBody = "\xEF\xBB\xBF[[{\"name\":\"a\"}],[]]\n";
  auto list = fetchFileList(bg, c, base);
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(list->size(), 2u);
  listCode = 503;
  EXPECT_EQ(fetchFileList(bg, c, base).error().text(), "check: HTTP 503");
}

// A list that never ends, or states a length past the cap, ends the request
// with a clear error instead of taking the memory it asks for. The endless
// body meets a cap of 1 MiB: the real one takes minutes to fill under the
// sanitizers.
TEST(Protocol, FileListBodyIsCapped) {
  EXPECT_EQ(kMaxFileListBytes, size_t{256} << 20);
  LoopbackServer s;
  std::atomic<uint64_t> sent{0};
  const std::string spaces(64 << 10, ' ');
  s.srv.Get("/endless/check", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write("[", 1);
                                       sent = offset;
                                       return sink.write(spaces.data(), spaces.size());
                                     });
  });
  s.srv.Get("/stated/check", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(10000000000, "application/json",
                             [&](size_t, size_t, httplib::DataSink& sink) {
                               return sink.write(spaces.data(), spaces.size());
                             });
  });
  s.start();
  HttpClient c;
  auto bg = Context::background();

  // A stated length past the real cap is refused before the body is read.
  auto got = fetchFileList(bg, c, s.url() + "/stated");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "check: the file list is larger than 256 MiB");

  const size_t cap = size_t{1} << 20;
  got = fetchFileList(bg, c, s.url() + "/endless", cap);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "check: the file list is larger than 1 MiB");
  s.stop();  // the server was stopped soon after the cap, not at its body's end
  EXPECT_LT(sent.load(), uint64_t{64} << 20);
}

// A list of exactly the cap is read; one byte more is refused.
TEST(Protocol, FileListCapBoundary) {
  const size_t cap = size_t{1} << 20;
  LoopbackServer s;
  auto serve = [&](const std::string& path, size_t size) {
    auto body = std::make_shared<std::string>("[" + std::string(size - 2, ' ') + "]");
    s.srv.Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json",
                                       [body](size_t offset, httplib::DataSink& sink) {
                                         if (offset == body->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         size_t n = std::min<size_t>(65536, body->size() - offset);
                                         return sink.write(body->data() + offset, n);
                                       });
    });
  };
  serve("/at/check", cap);
  serve("/over/check", cap + 1);
  s.start();
  HttpClient c;
  auto got = fetchFileList(Context::background(), c, s.url() + "/at", cap);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(got->empty());
  got = fetchFileList(Context::background(), c, s.url() + "/over", cap);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "check: the file list is larger than 1 MiB");
}

TEST(Protocol, VersionCheckFollowsRedirects) {
  LoopbackServer s;
  s.srv.Get("/v1/version/0/1", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/v2/version/0/1", 301);
  });
  s.srv.Get("/v2/version/0/1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  s.start();
  HttpClient c;
  EXPECT_FALSE(checkVersion(Context::background(), c, s.url() + "/v1", "0"));
}

}  // namespace
}  // namespace vorn
