/*
 * Exercises the launcher's remote information from raw bytes to published events: which texts
 * count as web URLs, how a JSON document is decoded, merged over the built-in content and fetched
 * over HTTP, and how the app passes it on. Decoding is all or nothing, so a document with one bad
 * field changes nothing in the app. The fetch and app tests use a real server on loopback, started
 * afresh for each test, whose answer is whatever handler the test has set. The app tests read the
 * outcome from the app itself and from the events a fake shell has recorded.
 */
#include "core/info/info.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/app/app.h"
#include "core/app/messages.h"
#include "core/info/content.h"
#include "support/app_test_access.h"
#include "support/fake_shell.h"
#include "support/portable.h"

namespace vorn {

namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

TEST(IsWebURL, Table) {
  struct Case {
    const char* text;
    bool web;
  } cases[] = {
      {"https://example.com", true},
      {"http://example.com/path?q=1#frag", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"HtTp://example.com", true},
      {"  https://example.com/a  ", true},
      {"\thttp://example.com\n", true},
      {"\u00a0https://example.com\u3000", true},  // Unicode white space is trimmed too
      {"http://:80/", true},                      // a port alone fills the host-and-port part
      {"https://user:pw@example.com:8443/x", true},
      {"http://127.0.0.1:2021/info", true},
      {"http://[::1]/", true},
      {"", false},
      {"   ", false},
      {"example.com", false},
      {"//example.com/a", false},
      {"images/banner.png", false},
      {"/images/banner.png", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"mailto:gm@example.com", false},
      {"http:", false},
      {"http://", false},
      {"http:///path", false},
      {"https://user@/path", false},
      {"http://exa mple.com/", false},  // not RFC 3986
      {"https://example.com/a b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isWebURL(c.text), c.web) << '"' << c.text << '"';
}

// Decodes a body that should be valid. A failure is reported but does not stop the caller, which
// goes on with an empty document; this is why callers assert a list's size before indexing it.
remoteInfo decodeOK(const std::string& body) {
  auto r = decodeRemoteInfo(body);
  EXPECT_TRUE(r.ok()) << body << " -> " << r.error().text();
  return r ? *r : remoteInfo{};
}

TEST(DecodeRemoteInfo, ReadsEveryFieldWithKeysInAnyCase) {
  auto doc = decodeOK(R"({
    "NEWS": [{"Title": "t1", "dAte": "d1", "NEW": true, "Url": "https://a/"}, null,
             {"title": "t3"}],
    "Banner": {"IMAGE": "https://img/", "title": "B", "SubTitle": "S", "url": "https://b/"},
    "links": {"guide": "https://g/", "Website": "https://w/"},
    "PLAYERS": 42,
    "unknown": {"news": "ignored at any type"}
  } trailing garbage is ignored {)");
  // The null row stays in the list as an empty item, so t3 is at index 2. Dropping rows without a
  // title is left to merge.
  ASSERT_EQ(doc.News.size(), 3u);
  EXPECT_EQ(doc.News[0], (NewsItem{"t1", "d1", true, "https://a/"}));
  EXPECT_EQ(doc.News[1], NewsItem{});
  EXPECT_EQ(doc.News[2], (NewsItem{"t3", "", false, ""}));
  ASSERT_TRUE(doc.Banner);
  EXPECT_EQ(*doc.Banner, (BannerInfo{"https://img/", "B", "S", "https://b/"}));
  // Link keys are data, not field names: they keep their case.
  EXPECT_EQ(doc.Links.size(), 2u);
  EXPECT_EQ(doc.Links["Website"], "https://w/");
  EXPECT_EQ(doc.Players, 42);
}

// Keys a record does not have are read over whatever their value, before,
// between or after the known keys, in the document and in its records.
TEST(DecodeRemoteInfo, UnknownKeysOfEveryTypeAreIgnored) {
  // Several of these would be rejected under a known key, such as a number as title or 1e999 as a
  // count. Passing here shows that the value of an unknown key is read over without being checked
  // against a field.
  const std::string values[] = {
      "null", "true", "false", "0", "-1.5e300", "1e999", R"("")", R"("yes")",
      R"("a94a8fe5ccb19ba61c4c0873d391e987982fbbd3")", R"("\u00e9\ud800\n")", "{}", "[]",
      R"({"title":5,"players":"x","news":{}})", R"([["s",{"url":7}],"t",null])",
      R"({"a":{"b":["c",{"d":"e"}]}})"};
  for (const std::string& v : values) {
    const std::string x = "\"sha256\":" + v;
    const std::string news = R"("news":[{)" + x + R"(,"title":"t",)" + x + R"(,"url":"https://n/",)" +
                             x + "}]";
    const std::string banner = R"("banner":{)" + x + R"(,"title":"B",)" + x + "}";
    // The second body holds the unknown key three times at its top level, so repeats of such a key
    // are covered too.
    for (const std::string& body : {
             "{" + x + "," + news + "," + banner + R"(,"players":4})",
             "{" + news + "," + x + "," + banner + "," + x + R"(,"players":4,)" + x + "}",
         }) {
      auto doc = decodeOK(body);
      ASSERT_EQ(doc.News.size(), 1u) << body;
      EXPECT_EQ(doc.News[0], (NewsItem{"t", "", false, "https://n/"})) << body;
      ASSERT_TRUE(doc.Banner) << body;
      EXPECT_EQ(*doc.Banner, (BannerInfo{"", "B", "", ""})) << body;
      EXPECT_EQ(doc.Players, 4) << body;
    }
  }
}

TEST(DecodeRemoteInfo, AStrayByteCostsOneCharacterNotTheDocument) {
  auto doc = decodeOK("{\"news\": [{\"title\": \"ข่าว\xff\xe0\x80\"}], \"players\": 1}");
  ASSERT_EQ(doc.News.size(), 1u);
  // 0xE0 opens a three-byte sequence, but its second byte must lie between 0xA0 and 0xBF. 0x80
  // does not, so the two count as separate bad bytes, and with 0xFF before them that makes three
  // replacement characters.
  EXPECT_EQ(doc.News[0].Title, "ข่าว\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(doc.Players, 1);
}

TEST(DecodeRemoteInfo, NullAndAbsentMeanNoChange) {
  auto doc = decodeOK("null");
  EXPECT_TRUE(doc.News.empty());
  EXPECT_FALSE(doc.Banner);
  EXPECT_FALSE(doc.Players);
  doc = decodeOK(R"({"news": null, "banner": null, "links": null, "players": null})");
  EXPECT_TRUE(doc.News.empty());
  EXPECT_FALSE(doc.Banner);
  EXPECT_FALSE(doc.Players);
  // The sign is not checked when decoding; ignoring a negative count is left to the app.
  doc = decodeOK(R"({"players": -3, "news": []})");
  EXPECT_EQ(doc.Players, -3);
}

TEST(DecodeRemoteInfo, WrongTypesDiscardTheWholeDocument) {
  // A count must be written as an integer that fits in 64 bits. 5.0 and 1e3 fail though their
  // values are whole, and so does 9223372036854775808, one more than the largest signed value.
  const char* bad[] = {
      "",
      "   ",
      "{\"players\": 1",  // does not end
      "[]",
      "\"text\"",
      "42",
      R"({"news": {}})",
      R"({"news": [1]})",
      R"({"news": [{"title": 5}]})",
      R"({"news": [{"new": 1}]})",
      R"({"news": [{"new": "true"}]})",
      R"({"news": [{"url": false}]})",
      R"({"banner": "x"})",
      R"({"banner": {"image": []}})",
      R"({"links": []})",
      R"({"links": {"guide": 1}})",
      R"({"players": "5"})",
      R"({"players": 5.0})",
      R"({"players": 5.5})",
      R"({"players": 1e3})",
      R"({"players": 9223372036854775808})",
      R"({"players": true})",
      R"({"news": [{"title": "ok"}], "players": 1.5})",  // one bad field spoils the rest
  };
  for (const char* body : bad) {
    auto r = decodeRemoteInfo(body);
    EXPECT_FALSE(r.ok()) << body;
  }
  EXPECT_EQ(decodeOK(R"({"players": 9223372036854775807})").Players, INT64_MAX);
  EXPECT_EQ(decodeOK(R"({"players": -0})").Players, 0);
}

// The document is read by the rules of Go's decoder, which the server's
// documents are written for: what it skips or accepts, we skip or accept.
TEST(DecodeRemoteInfo, ReadsAsGosDecoderDoes) {
  // Together with the object around it this nests 9991 levels, just within the 10000 that Go's
  // decoder allows; the 60000 used below go far beyond.
  const std::string deep = std::string(9990, '[') + std::string(9990, ']');
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::optional<int64_t> players;
  } cases[] = {
      {"lone surrogate under an unknown key", R"({"x":"\ud800","players":1})", true, 1},
      {"huge number under an unknown key", R"({"x":1e999,"y":-1e999,"players":2})", true, 2},
      {"huge number where the count goes", R"({"players":1e999})", false, {}},
      {"deep value under an unknown key", R"({"x":)" + deep + R"(,"players":3})", true, 3},
      {"too deep under an unknown key",
       R"({"x":)" + std::string(60000, '[') + std::string(60000, ']') + R"(,"players":3})",
       false,
       {}},
      {"too deep", std::string(60000, '['), false, {}},
      // Each occurrence of a key is read and checked; the last valid one wins.
      {"wrong type, then a valid duplicate", R"({"players":"x","players":5})", false, {}},
      {"valid, then a wrong duplicate", R"({"players":5,"PLAYERS":"x"})", false, {}},
      {"later duplicate wins", R"({"players":5,"Players":6})", true, 6},
      {"null after a count takes it back", R"({"players":5,"players":null})", true, {}},
      {"byte order mark", "\xEF\xBB\xBF{\"players\":1}", false, {}},
  };
  for (const auto& c : cases) {
    auto r = decodeRemoteInfo(c.body);
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << r.error().text();
    // A failed result holds no document, so the count is compared only after a success.
    if (c.ok) {
      EXPECT_EQ(r->Players, c.players) << c.name;
    }
  }

  auto doc = decodeOK(R"({"news":[{"title":"a\ud800b\udc00c\ud83d\ude00"}]})");
  ASSERT_EQ(doc.News.size(), 1u);
  // The two lone surrogates become one U+FFFD each, while d83d and de00 form a pair: 0x3D * 0x400
  // + 0x200 + 0x10000 is 0x1F600.
  EXPECT_EQ(doc.News[0].Title, "a\uFFFDb\uFFFDc\U0001F600");

  doc = decodeOK(R"({"banner":{"title":"B"},"Banner":null})");
  EXPECT_FALSE(doc.Banner);
  doc = decodeOK(R"({"banner":{"title":"B","url":"https://b/"},"BANNER":{"title":"C"}})");
  ASSERT_TRUE(doc.Banner);
  // A repeated record is read into the one already there: the second banner sets the title to C
  // and leaves the url from the first.
  EXPECT_EQ(*doc.Banner, (BannerInfo{"", "C", "", "https://b/"}));
}

TEST(Merge, Table) {
  // Each case merges into a copy of this, and its expected value is another copy with the case's
  // edit applied. Whatever an edit does not touch must therefore come through unchanged.
  const LauncherInfo base = defaultInfo();
  struct Case {
    const char* name;
    const char* doc;
    std::function<void(LauncherInfo&)> want;  // applied to the built-in content
  } cases[] = {
      {"empty document", "{}", [](LauncherInfo&) {}},
      {"empty news list keeps the rows", R"({"news": []})", [](LauncherInfo&) {}},
      {"blank titles only empty the news", "{\"news\": [{\"title\": \" \\t\u00a0\\u3000\"}, null]}",
       [](LauncherInfo& i) { i.News.clear(); }},
      {"rows kept untrimmed, bad URLs emptied",
       R"({"news": [{"title": " A ", "date": "1/1", "new": true, "url": "javascript:x"},
                    {"title": "B", "url": " https://b/ "}, {"title": ""}]})",
       [](LauncherInfo& i) {
         i.News = {{" A ", "1/1", true, ""}, {"B", "", false, " https://b/ "}};
       }},
      {"banner replaced whole", R"({"banner": {"title": "Only"}})",
       [](LauncherInfo& i) {
         // Nothing is filled in from the built-in banner: a title alone leaves the image, subtitle
         // and url empty.
         i.Banner = {"", "Only", "", ""};
       }},
      {"banner image and url must be web URLs",
       R"({"banner": {"image": "images/b.png", "title": "T", "subtitle": "S",
                      "url": "file:///x"}})",
       [](LauncherInfo& i) {
         i.Banner = {"", "T", "S", ""};
       }},
      {"links update only known keys with web URLs",
       R"({"links": {"guide": "https://guide/", "shop": "https://shop/", "website": "",
                     "fanpage": "not a url", "contact": "HTTP://C/"}})",
       [](LauncherInfo& i) {
         // Two of the five links get through. shop is not a built-in key, website is empty and
         // fanpage is no URL; a rejected link keeps its built-in value instead of being emptied.
         i.Links["guide"] = "https://guide/";
         i.Links["contact"] = "HTTP://C/";
       }},
      {"players are not merged", R"({"players": 10})", [](LauncherInfo&) {}},
  };
  for (auto& c : cases) {
    LauncherInfo got = base;
    merge(got, decodeOK(c.doc));
    LauncherInfo want = base;
    c.want(want);
    EXPECT_EQ(got, want) << c.name;
    // The built-in content has five keys, and a merge may neither add nor remove one.
    EXPECT_EQ(got.Links.size(), 5u) << c.name;
  }
}

// ---- the exchange with a real server on loopback ----

class InfoServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set in both spellings before any request, so that a proxy configured in the environment is
    // not used for loopback traffic.
    test::setEnv("no_proxy", "127.0.0.1");
    test::setEnv("NO_PROXY", "127.0.0.1");
  }
  void SetUp() override {
    svr.Get("/info", [this](const httplib::Request& req, httplib::Response& res) {
      // Looked up on every request, so a test changes the server's answer by assigning a new
      // handler between fetches.
      if (handler) handler(req, res);
    });
    svr.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"players": 5})", "application/json");
    });
    // The system picks a free port and base is built from it, so parallel runs do not collide.
    port = svr.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Listening blocks, so it gets a thread of its own. The loop after it waits until the server
    // is running, so that neither a request nor stop() comes too early.
    thread = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(1ms);
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override {
    // Raised before the server is stopped, so a handler inside stall() returns within a few
    // milliseconds and join() does not wait out a stall of ten seconds.
    stopping = true;
    svr.stop();
    thread.join();
  }
  // Sleeps like a slow server, but lets the test end at once.
  void stall(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (!stopping && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  }

  httplib::Server svr;
  std::function<void(const httplib::Request&, httplib::Response&)> handler;
  // Set by the test's thread and read by the server's threads, hence atomic.
  std::atomic<bool> stopping{false};
  std::thread thread;
  int port = 0;
  std::string base;
};

TEST_F(InfoServer, FetchDecodesAPlainRedirectedOrGzippedAnswer) {
  handler = [](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.body, "");
    // Two documents in a row: only the first is decoded, so the count is 3 and the rest of the
    // body is ignored.
    res.set_content(R"({"players": 3} {"players": 4})", "application/json");
  };
  auto r = fetchRemoteInfo(Context::background(), base);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Players, 3);

  // The redirect target is a bare path, so the client has to resolve it against the server it
  // asked; the count of 5 can come only from /moved.
  handler = [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/moved"); };
  r = fetchRemoteInfo(Context::background(), base);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Players, 5);

  handler = [](const httplib::Request& req, httplib::Response& res) {
    EXPECT_NE(req.get_header_value("Accept-Encoding").find("gzip"), std::string::npos);
    static const unsigned char gz[] = {
        0x1f, 0x8b, 0x8,  0x0,  0x0,  0x0,  0x0,  0x0,  0x2,  0x3,  0xab, 0x56, 0x2a, 0xc8, 0x49,
        0xac, 0x4c, 0x2d, 0x2a, 0x56, 0xb2, 0x52, 0x30, 0x37, 0xd7, 0x51, 0x50, 0x4a, 0x4a, 0xcc,
        0xcb, 0x4b, 0x2d, 0x2,  0xf2, 0xaa, 0x95, 0x4a, 0x32, 0x4b, 0x72, 0x52, 0x81, 0x2c, 0xa5,
        0xf4, 0x2a, 0xa5, 0xda, 0x5a, 0x0,  0xfd, 0xbf, 0xb7, 0x91, 0x2a, 0x0,  0x0,  0x0};
    // The length is given explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    res.set_content(std::string(reinterpret_cast<const char*>(gz), sizeof gz), "application/json");
    res.set_header("Content-Encoding", "gzip");
  };
  r = fetchRemoteInfo(Context::background(), base);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Players, 77);
  ASSERT_TRUE(r->Banner);
  EXPECT_EQ(r->Banner->Title, "gz");
}

TEST_F(InfoServer, StatusOtherThan200FailsWithTheStatusText) {
  struct Case {
    int status;
    const char* want;
  } cases[] = {{204, "info: 204 No Content"},
               {404, "info: 404 Not Found"},
               {500, "info: 500 Internal Server Error"},
               {201, "info: 201 Created"}};
  for (auto c : cases) {
    // Captured by value, because the handler stays stored after this round of the loop, when a
    // reference to c would dangle.
    handler = [c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // A 204 answer has no body in HTTP. The others carry a valid document, so their failure can
      // come only from the status.
      if (c.status != 204) res.set_content(R"({"players": 1})", "application/json");
    };
    auto r = fetchRemoteInfo(Context::background(), base);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.want);
  }
}

TEST_F(InfoServer, OnlyTheFirstMebibyteIsRead) {
  // A value that ends exactly at the limit is read, though more bytes follow.
  std::string fits = R"({"players": 9, "pad": ")";
  // Leaves room for the closing quote and brace, the two characters added after the padding, so
  // the text is exactly infoMaxBytes long.
  fits += std::string(infoMaxBytes - fits.size() - 2, 'x') + "\"}";
  ASSERT_EQ(fits.size(), infoMaxBytes);
  handler = [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(fits + std::string(4096, ' ') + "garbage", "application/json");
  };
  auto r = fetchRemoteInfo(Context::background(), base);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Players, 9);

  // One byte more and the value does not end within the limit.
  std::string over = R"({"players": 9, "pad": ")";
  // Subtracting one instead of two makes the text infoMaxBytes + 1 bytes long, so its closing
  // brace falls just beyond the limit.
  over += std::string(infoMaxBytes - over.size() - 1, 'x') + "\"}";
  handler = [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(over, "application/json");
  };
  r = fetchRemoteInfo(Context::background(), base);
  EXPECT_FALSE(r.ok());
}

TEST_F(InfoServer, TheDeadlineBoundsTheWholeExchange) {
  // Headers come at once, the body never finishes.
  handler = [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [this](size_t off, httplib::DataSink& sink) {
                                       // These 12 bytes open the object and name the key but hold
                                       // no value, so what has arrived is never a complete
                                       // document.
                                       if (off == 0) sink.write("{\"players\": ", 12);
                                       stall(100ms);
                                       // Returning true without having written anything keeps the
                                       // answer open, and the provider is called again until the
                                       // test stops.
                                       return !stopping.load();
                                     });
  };
  auto t0 = std::chrono::steady_clock::now();
  auto r = fetchRemoteInfo(Context::background(), base, 300ms);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::timeout)) << r.error().text();
  EXPECT_LT(took, 2s);

  // A server that never answers, and a cancelled run context.
  handler = [this](const httplib::Request&, httplib::Response&) { stall(10s); };
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  t0 = std::chrono::steady_clock::now();
  // The cancel comes after 100 ms, well before the 5 s deadline and the server's 10 s stall, so
  // the error kind and the time taken show which of them ended the exchange.
  r = fetchRemoteInfo(ctx, base, 5s);
  took = std::chrono::steady_clock::now() - t0;
  // Joined before the next ASSERT, which may return from the test: destroying a thread that is
  // still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::canceled)) << r.error().text();
  EXPECT_LT(took, 2s);
}

// ---- the launcher's use of the document ----

class InfoApp : public InfoServer {
 protected:
  void SetUp() override {
    // The server comes first, because base holds its port and goes into the app's Config below.
    InfoServer::SetUp();
    dir = std::filesystem::temp_directory_path() / ("vorn-info-test-" + std::to_string(test::processId()));
    std::filesystem::create_directories(dir);
    test::setConfigHome(test::utf8Path(dir));
    app = NewApp(Config{base, dir.string()});
    AppTestAccess::setShell(*app, shell);
  }
  void TearDown() override {
    InfoServer::TearDown();
    std::filesystem::remove_all(dir);
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    // The predicate accepts at once and the timeout is zero, so this only looks at the events
    // recorded so far, in their order.
    shell->waitFor(
        [&](auto&, auto& events) {
          for (auto& e : events) names.push_back(e.name);
          return true;
        },
        0ms);
    return names;
  }

  std::filesystem::path dir;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  AppPtr app;
};

TEST_F(InfoApp, RefreshMergesThenSendsInfoAndServer) {
  handler = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"players": 0, "links": {"guide": "https://guide/"}})", "application/json");
  };
  // Called on the test's own thread, and its work is done on return, so the events can be checked
  // without polling.
  app->refreshInfo();
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"info", "server"}));
  // Zero is a real count, distinct from the -1 the app reports while it has none.
  EXPECT_EQ(app->ServerStatus().Players, 0);
  auto info = app->GetLauncherInfo();
  EXPECT_EQ(info.News, defaultInfo().News);
  EXPECT_EQ(info.Links["guide"], "https://guide/");
  auto sent = Json::parse(shell->eventsNamed("info").at(0).payload);
  EXPECT_EQ(sent["links"]["guide"], "https://guide/");
  EXPECT_EQ(Json::parse(shell->eventsNamed("server").at(0).payload)["players"], 0);
}

TEST_F(InfoApp, RefreshIgnoresANegativePlayerCountButStillSendsServer) {
  handler = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"players": -1})", "application/json");
  };
  app->refreshInfo();
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"info", "server"}));
  EXPECT_EQ(app->ServerStatus().Players, -1);
}

TEST_F(InfoApp, FailedRefreshChangesNothingAndSendsNothing) {
  handler = [](const httplib::Request&, httplib::Response& res) {
    // The count is valid, but the number given for new spoils the whole document, so not even the
    // 5 may reach the app.
    res.set_content(R"({"players": 5, "news": [{"title": "x", "new": 1}]})", "application/json");
  };
  app->refreshInfo();
  handler = [](const httplib::Request&, httplib::Response& res) { res.status = 204; };
  app->refreshInfo();
  EXPECT_TRUE(eventNames().empty());
  EXPECT_EQ(app->GetLauncherInfo(), defaultInfo());
  EXPECT_EQ(app->ServerStatus().Players, -1);
}

TEST_F(InfoApp, OpenLinkAndOpenURL) {
  // guide is a built-in key with no address to open and nosuchkey is no key at all; both get the
  // same message.
  EXPECT_EQ(app->OpenLink("guide").text(), msg::kLinkNotSet);
  EXPECT_EQ(app->OpenLink("nosuchkey").text(), msg::kLinkNotSet);
  EXPECT_FALSE(app->OpenLink("website"));
  EXPECT_EQ(app->OpenURL("javascript:alert(1)").text(), msg::kLinkInvalid);
  EXPECT_EQ(app->OpenURL("file:///etc/passwd").text(), msg::kLinkInvalid);
  // The text goes to the browser as received, spaces included.
  EXPECT_FALSE(app->OpenURL("  https://example.com/x  "));
  // A browser failure is not the page's business.
  shell->openError = Error("no browser");
  EXPECT_FALSE(app->OpenURL("HTTPS://example.com/"));
  // Refused links and URLs never reach the shell, so they leave no entry, while the call whose
  // opening failed is still recorded.
  EXPECT_EQ(shell->calls(), (std::vector<std::string>{"open " + defaultInfo().Links["website"],
                                                      "open   https://example.com/x  ",
                                                      "open HTTPS://example.com/"}));
}

}  // namespace
}  // namespace vorn
