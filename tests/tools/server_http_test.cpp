// vorn-server on loopback: what it serves, and what it refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/base/json.h"
#include "tools/server_fixture.h"
#include "vorn-server/update_server.h"

namespace vorn::server {
namespace {

using namespace vorn::server::testing;
using Clock = std::chrono::steady_clock;

// A raw connection from a chosen loopback address, for what HTTP client
// libraries will not send: broken framing, pipelining, slow bytes.
class Raw {
 public:
  Raw(int port, const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { close(fd_); }
  bool send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  // Reads until the peer closes or nothing comes for quietMs.
  std::string receive(int quietMs = 500) {
    std::string out;
    char buf[65536];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      out.append(buf, size_t(n));
    }
    return out;
  }
  bool connected_ = false;
  bool closed = false;

 private:
  int fd_ = -1;
};

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

// Connections the server closed within waitMs of being asked to read.
size_t closedBy(std::vector<std::unique_ptr<Raw>>& connections, int waitMs) {
  size_t closed = 0;
  for (auto& c : connections) {
    c->receive(waitMs);
    closed += c->closed;
  }
  return closed;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(game / "Ostrel.exe", "MZ" + noiseBytes(5000));
    writeFile(game / "dgVoodoo.conf", "[General]\nOutputAPI = bestavailable\n");
    writeFile(game / "data/Display/OptionFile.bin", std::string("VOPT\x02xxxx", 9));
    writeFile(game / "data/maps/a.dat", textBytes(100000));
    writeFile(game / "logs/today.log", "not served");
    writeFile(outside / "secret.txt", "CONFIDENTIAL-CONTENT");
    fs::create_symlink(outside / "secret.txt", game / "data/link-out.txt");
    fs::create_symlink(game / "data/maps/a.dat", game / "data/link-in.dat");
    writeFile(cfg / "groups.txt",
              "[core]\nno dgVoodoo.conf\nno data/Display/**\nyes Ostrel.exe\nskip logs/**\n"
              "[data]\nyes data/**\n");
  }
  void TearDown() override { stop(); }

  void start(ServerOptions o = {}) {
    signal(SIGPIPE, SIG_IGN);  // a refused upload closes the connection under the client
    if (o.root.empty()) o.root = game.path();
    o.port = 0;
    o.threads = 2;
    if (o.groupsFile.empty()) o.groupsFile = cfg / "groups.txt";
    server = std::make_unique<UpdateServer>(o, [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMu);
      log += line + "\n";
    });
    ASSERT_FALSE(server->init());
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    // Listening at once; the list is there when /check stops answering 503.
    for (int i = 0; i < 500; i++) {
      auto r = client->Get("/download/check");
      if (r && r->status == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void stop() {
    if (!server) return;
    server->stop(std::chrono::milliseconds(0));
    thread.join();
    server.reset();
  }
  Json list() {
    auto r = client->Get("/download/check");
    EXPECT_TRUE(r);
    return r ? Json::parse(r->body) : Json();
  }
  httplib::Result postZip(const std::string& body) {
    return client->Post("/download/zip", body, "application/json; charset=utf-8");
  }

  std::string logText() {
    std::lock_guard<std::mutex> lock(logMu);
    return log;
  }
  std::string zipRequest(const std::string& body) {
    return "POST /download/zip HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  TempDir game, outside, cfg, scratch;
  std::mutex logMu;
  std::string log;
  std::unique_ptr<UpdateServer> server;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(ServerTest, ListFollowsGroupsAndLeavesOutWhatMayNotBeServed) {
  start();
  Json l = list();
  ASSERT_EQ(l.size(), 2u);
  std::vector<std::string> core, data;
  for (auto& e : l[0]) core.push_back(e["name"]);
  for (auto& e : l[1]) data.push_back(e["name"]);
  EXPECT_EQ(core, (std::vector<std::string>{"Ostrel.exe", "data/Display/OptionFile.bin",
                                            "dgVoodoo.conf"}));
  // The link inside the root is served as its file; the one leaving it and the skipped log are not.
  EXPECT_EQ(data, (std::vector<std::string>{"data/link-in.dat", "data/maps/a.dat"}));
  EXPECT_EQ(l[0][2]["repeat"], "no");
  EXPECT_EQ(l[0][0]["repeat"], "yes");
  EXPECT_EQ(l[1][1]["size"], 100000);
  EXPECT_EQ(l[1][0]["hash"], l[1][1]["hash"]);
}

TEST_F(ServerTest, ZipRefusals) {
  start();
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {R"([{"name":"logs/today.log"}])", 400},  // exists, but skipped by the groups file
      {R"([{"name":"data/link-out.txt"}])", 400},
      {R"([{"name":"../)" + fs::path(outside.path()).filename().string() + R"(/secret.txt"}])",
       400},
      {R"([{"name":")" + outside.path() + R"(/secret.txt"}])", 400},
      {R"([{"name":"data/maps/../maps/a.dat"}])", 400},
      {R"([{"name":"data\\maps\\a.dat"}])", 400},
      {R"([{"name":"Ostrel.exe"},{"name":"nope"}])", 400},  // one bad name spoils the request
      {R"({"name":"Ostrel.exe"})", 400},
      {R"(["Ostrel.exe"])", 400},
      {R"([{"size":5}])", 400},
      {R"([{"name":5}])", 400},
      {R"([{"name":"Ostrel.exe"})", 400},
      {"", 400},
      {"not json", 400},
  };
  for (const auto& c : cases) {
    auto r = postZip(c.body);
    ASSERT_TRUE(r) << c.body.substr(0, 80);
    EXPECT_EQ(r->status, c.status) << c.body.substr(0, 80) << " -> " << r->body;
    EXPECT_EQ(r->body.find("PK"), std::string::npos);
    EXPECT_EQ(r->body.find("CONFIDENTIAL"), std::string::npos);
  }
}

TEST_F(ServerTest, ZipHoldsTheRequestedFilesWithTotalSize) {
  start();
  Json l = list();
  Json req = Json::array({l[0][0], l[1][1]});  // as the launcher sends them, all four keys
  auto r = postZip(req.dump());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(r->get_header_value("X-Total-Size"), "105002");
  std::string zip = scratch / "p.zip";
  writeFile(zip, r->body);
  ASSERT_EQ(run("unzip -tq '" + zip + "'"), 0);
  ASSERT_EQ(run("python3 -m zipfile -t '" + zip + "'"), 0);
  ASSERT_EQ(run("unzip -q '" + zip + "' -d '" + scratch / "out" + "'"), 0);
  EXPECT_EQ(readFile(scratch / "out/Ostrel.exe"), readFile(game / "Ostrel.exe"));
  EXPECT_EQ(readFile(scratch / "out/data/maps/a.dat"), readFile(game / "data/maps/a.dat"));
  EXPECT_FALSE(fs::exists(scratch / "out/dgVoodoo.conf"));

  // After one pass the compressed size is known: the next answer states its length.
  auto again = postZip(req.dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_header_value("Content-Length"), std::to_string(again->body.size()));
  EXPECT_EQ(again->body, r->body);
}

TEST_F(ServerTest, VersionCheck) {
  ServerOptions o;
  o.minVersion = 3;
  start(o);
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/download/version/00ABCDEF/3", 200}, {"/download/version/0/7", 200},
      {"/download/version/00ABCDEF/2", 426}, {"/download/version/x/1.5", 400},
      {"/download/version/x", 404},          {"/version/00ABCDEF/3", 404},
  };
  for (const auto& c : cases) {
    auto r = client->Get(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.path;
  }
}

TEST_F(ServerTest, InfoIsReadAgainWhenItChanges) {
  start();
  EXPECT_EQ(client->Get("/download/info")->status, 404);  // no --info
  stop();
  writeFile(cfg / "info.json", R"({"players":1})");
  ServerOptions o;
  o.infoFile = cfg / "info.json";
  start(o);
  auto r = client->Get("/download/info");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"players":1})");
  writeFile(cfg / "info.json", R"({"players":12345})");
  EXPECT_EQ(client->Get("/download/info")->body, R"({"players":12345})");
  fs::remove(cfg / "info.json");
  EXPECT_EQ(client->Get("/download/info")->status, 404);
}

TEST_F(ServerTest, ListFollowsChangesInTheFolder) {
  start();
  writeFile(game / "data/new.dat", "fresh");
  fs::remove(game / "Ostrel.exe");
  bool seen = false;
  // The rescan is quick; the long bound only leaves room for a loaded machine.
  for (int i = 0; i < 300 && !seen; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto r = client->Get("/download/check");
    if (!r) continue;
    seen = r->body.find("data/new.dat") != std::string::npos &&
           r->body.find("Ostrel.exe") == std::string::npos;
  }
  ASSERT_TRUE(seen);
  // A removed file is refused from then on.
  auto refused = postZip(R"([{"name":"Ostrel.exe"}])");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
}

TEST_F(ServerTest, IndexIsKeptAcrossRestartsAndOnlyChangedFilesAreHashedAgain) {
  // Files changed in the last two seconds are hashed again on every scan
  // rather than kept; these have settled by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ServerOptions o;
  o.cacheDir = scratch / "cache";
  start(o);
  EXPECT_NE(logText().find("index: none kept"), std::string::npos) << logText();
  Json first = list();
  stop();

  start(o);
  EXPECT_NE(logText().find("(5 unchanged since the last run, 0 hashed"), std::string::npos)
      << logText();
  EXPECT_EQ(list(), first);
  stop();

  writeFile(game / "data/maps/a.dat", textBytes(90000));
  start(o);
  // a.dat and the link to it.
  EXPECT_NE(logText().find("(3 unchanged since the last run, 2 hashed"), std::string::npos)
      << logText();
  Json changed = list();
  EXPECT_EQ(changed[1][1]["size"], 90000);
  EXPECT_NE(changed[1][1]["hash"], first[1][1]["hash"]);
  stop();

  // A damaged index is not trusted: everything is hashed again.
  std::string kept;
  for (auto& e : fs::directory_iterator(o.cacheDir))
    if (e.path().filename().string().rfind("index-", 0) == 0) kept = e.path().string();
  ASSERT_FALSE(kept.empty());
  std::string text = readFile(kept);
  text[text.size() / 2] ^= 0x01;
  writeFile(kept, text);
  start(o);
  EXPECT_NE(logText().find("checksum does not match"), std::string::npos) << logText();
  EXPECT_EQ(list(), changed);
}

// Releases are folders; --root names a link to the current one. After the
// link is switched and the server reloaded, a launcher whose list came from
// the earlier release still gets that release's bytes, never a mix.
TEST_F(ServerTest, ReleaseSwitchServesEachListFromItsOwnRelease) {
  std::string rel[4];
  for (int i = 1; i <= 3; i++) {
    rel[i] = scratch / ("rel" + std::to_string(i));
    writeFile(rel[i] + "/Ostrel.exe", "MZ release " + std::to_string(i) + noiseBytes(3000, i));
    writeFile(rel[i] + "/data/shared.dat", textBytes(20000));
  }
  writeFile(rel[1] + "/data/only1.dat", "gone in 2");
  writeFile(rel[2] + "/data/only2.dat", "new in 2");
  std::string link = scratch / "current";
  // Each release has its own Ostrel.exe, so the list changes with the switch.
  auto point = [&](const std::string& target) {
    Json before = list();
    fs::create_symlink(target, link + ".new");
    fs::rename(link + ".new", link);  // one step, as mv -T does
    server->reload();
    for (int i = 0; i < 300 && list() == before; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  fs::create_symlink(rel[1], link);
  ServerOptions o;
  o.root = link;
  start(o);
  Json one = list();
  point(rel[2]);
  Json two = list();
  ASSERT_NE(one, two);

  auto fetch = [&](const Json& l, const std::string& name) {
    Json req = Json::array();
    for (auto& g : l)
      for (auto& e : g) req.push_back(e);
    auto r = postZip(req.dump());
    if (!r || r->status != 200) return r ? r->status : -1;
    writeFile(scratch / (name + ".zip"), r->body);
    std::string zip = scratch / (name + ".zip");
    return run("unzip -q '" + zip + "' -d '" + scratch / name + "'") == 0 ? 200 : -2;
  };
  // Each list gets exactly its own release's files.
  ASSERT_EQ(fetch(one, "got1"), 200);
  EXPECT_EQ(readFile(scratch / "got1/Ostrel.exe"), readFile(rel[1] + "/Ostrel.exe"));
  EXPECT_EQ(readFile(scratch / "got1/data/only1.dat"), "gone in 2");
  ASSERT_EQ(fetch(two, "got2"), 200);
  EXPECT_EQ(readFile(scratch / "got2/Ostrel.exe"), readFile(rel[2] + "/Ostrel.exe"));
  EXPECT_EQ(readFile(scratch / "got2/data/only2.dat"), "new in 2");
  // Entries of two releases in one request: no release holds them all.
  Json mixed = Json::array({Json::array({one[0][0], two[1][0]})});
  EXPECT_EQ(fetch(mixed, "mixed"), 409);

  // With one earlier release kept, release 1's files are refused once
  // release 3 is out (409; a name that no kept release lists at all is a
  // bad request, 400, as ever); release 2's list is still served.
  point(rel[3]);
  EXPECT_EQ(fetch(Json::array({Json::array({one[0][0]})}), "late1"), 409);
  EXPECT_EQ(fetch(one, "late1b"), 400);
  ASSERT_EQ(fetch(two, "late2"), 200);
  EXPECT_EQ(readFile(scratch / "late2/Ostrel.exe"), readFile(rel[2] + "/Ostrel.exe"));
}

TEST_F(ServerTest, ConcurrentDownloadsAreIdentical) {
  start();
  Json l = list();
  Json req = Json::array();
  for (auto& g : l)
    for (auto& e : g) req.push_back(e);
  std::vector<std::string> bodies(6);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < bodies.size(); i++)
    ts.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", server->port());
      auto r = c.Post("/download/zip", req.dump(), "application/json");
      if (r && r->status == 200) bodies[i] = r->body;
    });
  for (auto& t : ts) t.join();
  for (auto& b : bodies) {
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b, bodies[0]);
  }
  // Two files are worth compressing (a.dat and the link to it); however many
  // downloads and the background pass asked at once, each was compressed once.
  EXPECT_EQ(server->cache().compressions(), 2u);
  writeFile(scratch / "c.zip", bodies[0]);
  EXPECT_EQ(run("unzip -tq '" + scratch / "c.zip" + "'"), 0);
}

TEST_F(ServerTest, FramingStaysUnambiguous) {
  start();
  Json l = list();
  const std::string body = Json::array({l[0][0]}).dump();
  const std::string check = "GET /download/check HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string rangedZip =
      "POST /download/zip HTTP/1.1\r\nHost: t\r\nRange: bytes=0-99\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  struct Case {
    const char* what;
    std::string request;
    size_t answers;
    const char* status;  // of the first answer
    bool closes;
  } cases[] = {
      {"pipelined requests are all answered", check + check + check, 3, "200", false},
      // Ranges are for GET; on POST they would cut the body short of its length.
      {"range on POST is ignored", rangedZip + check, 2, "200", false},
      {"two different lengths",
       "POST /download/zip HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"
       "abcdef" +
           check,
       1, "400", true},
      {"length and chunked together",
       "POST /download/zip HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           check,
       1, "400", true},
      {"declared body over the limit is refused before it is sent",
       "POST /download/zip HTTP/1.1\r\nHost: t\r\nContent-Length: 104857600\r\n\r\n", 1, "413",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Raw r(server->port());
    ASSERT_TRUE(r.send(c.request));
    std::string got = r.receive();
    EXPECT_EQ(count(got, "HTTP/1.1 "), c.answers) << got.substr(0, 300);
    EXPECT_EQ(got.substr(0, 12), std::string("HTTP/1.1 ") + c.status);
    EXPECT_EQ(got.find(" 206 "), std::string::npos);
    EXPECT_EQ(r.closed, c.closes);
  }
}

// Requests that HTTP/1.1 says a server must answer in a certain way; each is
// followed by a good request that must not be read as part of it.
TEST_F(ServerTest, MalformedHeadsGetTheirStatusAtOnce) {
  start();
  const std::string check = "GET /download/check HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string post = "POST /download/zip HTTP/1.1\r\nHost: t\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
    bool closes;
    // Answered by the HTTP engine before the server sees the head:
    // libmicrohttpd 0.9.75 repeats its status line inside the body of this
    // answer, so only its status and the closed connection are checked.
    bool byEngine = false;
  } cases[] = {
      {"absolute-form target", "GET http://t/download/check HTTP/1.1\r\nHost: t\r\n\r\n", "200",
       false},
      {"absolute-form target, scheme in capitals",
       "GET HTTP://t:2021/download/version/AB/1 HTTP/1.1\r\nHost: t\r\n\r\n", "200", false},
      {"absolute-form target without a path", "GET http://t HTTP/1.1\r\nHost: t\r\n\r\n", "404",
       false},
      {"HTTP/1.1 without Host", "GET /download/check HTTP/1.1\r\n\r\n", "400", true},
      {"HTTP/1.0 needs no Host", "GET /download/check HTTP/1.0\r\n\r\n", "200", true},
      {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\nxxxx", "501", true},
      {"unknown coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "501", true},
      {"identity alone has no end", post + "Transfer-Encoding: identity\r\n\r\n[]", "400", true},
      {"malformed length", post + "Content-Length: 12abc\r\n\r\n[]", "400", true, true},
      {"negative length", post + "Content-Length: -1\r\n\r\n[]", "400", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Raw r(server->port());
    auto t0 = Clock::now();
    ASSERT_TRUE(r.send(c.request + check));
    std::string got = r.receive(c.closes ? 3000 : 800);
    // Answered without waiting for a body or a timeout.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(got.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << got.substr(0, 300);
    EXPECT_EQ(r.closed, c.closes);
    // The request after it is answered only on a connection that stays open.
    size_t oks = count(got, "HTTP/1.1 200 ");
    EXPECT_EQ(oks, size_t(std::string(c.status) == "200") + size_t(!c.closes)) << got;
    // One clean answer each: bodies are ours, without a second status line.
    if (!c.byEngine) {
      EXPECT_EQ(count(got, "HTTP/1."), c.closes ? 1u : 2u) << got.substr(0, 400);
    }
  }
}

TEST_F(ServerTest, ChunkedBodyIsCutAtTheLimit) {
  start();
  Raw r(server->port());
  ASSERT_TRUE(
      r.send("POST /download/zip HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
  size_t sent = 0;
  while (sent < (64u << 20) && r.send(chunk)) sent += 1u << 20;
  // The server stops reading at 16 MiB; what the kernel buffers meanwhile is little.
  EXPECT_LT(sent, 40u << 20);
  std::string got = r.receive();
  EXPECT_EQ(got.find("200 OK"), std::string::npos);
  EXPECT_EQ(list().size(), 2u);  // still serving
}

TEST_F(ServerTest, RepeatedNamesArePackedOnce) {
  start();
  Json req = Json::array();
  req.push_back({{"name", "Ostrel.exe"}});
  req.push_back({{"name", "data/maps/a.dat"}});
  for (int i = 0; i < 5000; i++)
    req.push_back({{"name", i % 2 ? "Ostrel.exe" : "data/maps/a.dat"}});
  auto r = postZip(req.dump());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("X-Total-Size"), "105002");
  writeFile(scratch / "d.zip", r->body);
  EXPECT_EQ(run("test \"$(unzip -Z1 '" + scratch / "d.zip" +
                "' | tr '\\n' ' ')\" = "
                "'Ostrel.exe data/maps/a.dat '"),
            0);
}

TEST_F(ServerTest, NamesWindowsCannotUseAreLeftOutAndLoggedEscaped) {
  for (const char* n : {"data/CON", "data/aux.txt", "data/Lpt9.tar.gz", "data/nul .txt",
                        "data/trail. ", "data/dot.", "data/folder./x.dat", "data/line\nbreak.dat",
                        "data/bad\xff.dat", "data/CONSOLE.txt", "data/con-fig.txt"})
    writeFile(game / n, "x");
  start();
  Json l = list();
  std::vector<std::string> data;
  for (auto& e : l[1]) data.push_back(e["name"]);
  EXPECT_EQ(data, (std::vector<std::string>{"data/CONSOLE.txt", "data/con-fig.txt",
                                            "data/link-in.dat", "data/maps/a.dat"}));
  std::string log = logText();
  EXPECT_NE(log.find("data/line\\nbreak.dat"), std::string::npos) << log;
  EXPECT_NE(log.find("data/bad\\xff.dat"), std::string::npos) << log;
  EXPECT_EQ(log.find("line\nbreak"), std::string::npos);
  EXPECT_EQ(log.find("\xff"), std::string::npos);
}

TEST_F(ServerTest, SlowAndCrowdingClientsAreCutWhileOthersAreServed) {
  ServerOptions o;
  o.requestSeconds = 1;
  o.perClient = 3;
  start(o);
  // A head sent one line at a time never completes: cut after the deadline,
  // however often bytes arrive.
  Raw slow(server->port(), "127.0.0.2");
  ASSERT_TRUE(slow.connected_);
  slow.send("GET /download/check HTTP/1.1\r\n");
  auto t0 = Clock::now();
  while (!slow.closed && Clock::now() - t0 < std::chrono::seconds(5)) {
    slow.send("X-Slow: 1\r\n");
    slow.receive(200);
    EXPECT_TRUE(client->Get("/download/check"));
  }
  EXPECT_TRUE(slow.closed);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));

  // One address holds at most its share of connections.
  std::vector<std::unique_ptr<Raw>> crowd;
  for (int i = 0; i < 6; i++) crowd.push_back(std::make_unique<Raw>(server->port(), "127.0.0.3"));
  size_t refused = closedBy(crowd, 150);
  EXPECT_GE(refused, 2u);
  EXPECT_LE(refused, 3u);
  // Refused ones are counted, and the address is named once however many.
  EXPECT_EQ(server->refusals().perClient(), refused);
  EXPECT_EQ(count(logText(), "from 127.0.0.3: it holds --per-client=3"), 1u) << logText();
  EXPECT_NE(logText().find("--trusted-proxy"), std::string::npos);
  auto r = client->Get("/download/check");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, ConnectionsInAllAreCappedAcrossAddresses) {
  ServerOptions o;
  o.maxConnections = 6;
  start(o);
  // Ten addresses, one connection each: only the total can refuse them. Two
  // steps (admit, then open) on each of the two event threads can let one
  // more through. The connection of start()'s request is gone first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::unique_ptr<Raw>> crowd;
  for (int i = 0; i < 10; i++) {
    std::string from = "127.0.1." + std::to_string(10 + i);
    crowd.push_back(std::make_unique<Raw>(server->port(), from.c_str()));
  }
  size_t refused = closedBy(crowd, 150);
  EXPECT_GE(refused, 3u);
  EXPECT_LE(refused, 4u);
  EXPECT_EQ(server->refusals().total(), refused);
  EXPECT_NE(logText().find("--max-connections reached"), std::string::npos) << logText();
  crowd.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto r = client->Get("/download/check");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, ForwardedAddressIsLoggedOnlyFromTrustedProxies) {
  ServerOptions o;
  o.trustedProxies = {"127.0.0.1"};
  start(o);
  struct Case {
    const char* from;
    const char* forwarded;
    const char* logged;
  } cases[] = {
      {"127.0.0.1", "198.51.100.1, 203.0.113.9", "203.0.113.9 via 127.0.0.1 version check"},
      {"127.0.0.1", "203.0.113.9, 127.0.0.1", "203.0.113.9 via 127.0.0.1 version check"},
      {"127.0.0.1", "not-an-address", "127.0.0.1 (proxy, bad forwarded address) version check"},
      {"127.0.0.2", "203.0.113.10", "127.0.0.2 version check"},  // not a proxy: header ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forwarded);
    Raw r(server->port(), c.from);
    r.send(std::string("GET /download/version/AB/1 HTTP/1.1\r\nHost: t\r\nX-Forwarded-For: ") +
           c.forwarded + "\r\n\r\n");
    EXPECT_NE(r.receive().find("200 OK"), std::string::npos);
    EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
  }
}

TEST(RefusalLogTest, OneLinePerAddressPerPeriodCountingWhatItSkipped) {
  std::vector<std::string> lines;
  RefusalLog log([&](const std::string& l) { lines.push_back(l); }, 16,
                 std::chrono::seconds(60));
  auto t = RefusalLog::Clock::now();
  for (int i = 0; i < 5; i++)
    log.refused("10.0.0.10", RefusalLog::Reason::perClient, t + std::chrono::seconds(i));
  log.refused("10.0.0.11", RefusalLog::Reason::total, t);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("refused 1 connection from 10.0.0.10"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("--max-connections"), std::string::npos) << lines[1];
  // A minute after its last line the address is named again, with the
  // connections refused meanwhile.
  log.refused("10.0.0.10", RefusalLog::Reason::perClient, t + std::chrono::seconds(61));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("refused 5 connections from 10.0.0.10"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("refused so far: 6 per-client, 1 total"), std::string::npos) << lines[2];
  EXPECT_EQ(log.perClient(), 6u);
  EXPECT_EQ(log.total(), 1u);
}

}  // namespace
}  // namespace vorn::server
