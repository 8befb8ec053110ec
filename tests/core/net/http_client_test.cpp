#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "core/update/updater.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

std::string readAll(HttpResponse& r, size_t chunk = 65536, std::chrono::milliseconds pause = 0ms) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    auto n = r.read(buf.data(), buf.size());
    EXPECT_TRUE(n.ok()) << n.error().text();
    if (!n || *n == 0) break;
    out.append(buf.data(), *n);
    if (pause.count()) std::this_thread::sleep_for(pause);
  }
  return out;
}

TEST(HttpClient, SendsRequestAsGivenAndFollowsRedirects) {
  LoopbackServer s;
  std::string seenBody, seenType, seenEncoding = "unset";
  s.srv.Post("/old", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;  // keeps the method and the body
    res.set_header("Location", "/new");
  });
  s.srv.Post("/new", [&](const httplib::Request& req, httplib::Response& res) {
    seenBody = req.body;
    seenType = req.get_header_value("Content-Type");
    seenEncoding = req.has_header("Accept-Encoding") ? req.get_header_value("Accept-Encoding") : "";
    res.set_header("X-Total-Size", "42");
    res.set_content("done", "text/plain");
  });
  s.start();

  HttpClient c;
  HttpRequest req;
  req.method = "POST";
  req.url = s.url() + "/old";
  req.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  req.body = "[{\"name\":\"a\"}]";
  auto r = c.send(Context::background(), req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ((*r)->status(), 200);
  EXPECT_EQ((*r)->contentLength(), 4);
  EXPECT_EQ((*r)->header("x-total-size"), "42");
  EXPECT_EQ(readAll(**r), "done");
  EXPECT_EQ(seenBody, req.body);
  EXPECT_EQ(seenType, "application/json; charset=utf-8");
  EXPECT_EQ(seenEncoding, "");  // bodies are taken byte for byte
}

TEST(HttpClient, LargeBodyArrivesWholeThroughASlowReader) {
  // More than the client keeps in hand, read slowly, so the transfer has to
  // pause and resume; chunked and with a stated length.
  std::string payload(6 * 1024 * 1024 + 123, '\0');
  std::mt19937 rng(7);
  for (char& ch : payload) ch = static_cast<char>(rng());
  LoopbackServer s;
  s.srv.Get("/fixed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  s.srv.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       if (offset >= payload.size()) {
                                         sink.done();
                                         return true;
                                       }
                                       size_t n = std::min<size_t>(100000, payload.size() - offset);
                                       sink.write(payload.data() + offset, n);
                                       return true;
                                     });
  });
  s.start();
  HttpClient c;
  for (const char* path : {"/fixed", "/chunked"}) {
    auto r = c.get(Context::background(), s.url() + path);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ((*r)->contentLength(), std::string(path) == "/fixed" ? int64_t(payload.size()) : -1);
    std::string got = readAll(**r, 262144, 2ms);
    EXPECT_TRUE(got == payload) << path << ": got " << got.size() << " bytes";
  }
}

TEST(HttpClient, ConnectionsAreReusedBetweenRequests) {
  LoopbackServer s;
  std::mutex m;
  std::set<int> ports;
  s.srv.Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(m);
    ports.insert(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  s.start();
  HttpClient c;
  for (int i = 0; i < 3; ++i) {
    auto r = c.get(Context::background(), s.url() + "/x");
    ASSERT_TRUE(r.ok());
    readAll(**r);
  }
  EXPECT_EQ(ports.size(), 1u);
  EXPECT_EQ(c.connectionsOpened(), 1);
}

// Every host keeps its own idle connections: talking to five hosts in turn
// does not close the first host's connection to make room for the fifth.
TEST(HttpClient, IdleConnectionsAreKeptPerHost) {
  constexpr int kHosts = 5;
  std::mutex m;
  std::vector<std::set<int>> ports(kHosts);
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  for (int i = 0; i < kHosts; ++i) {
    servers.push_back(std::make_unique<LoopbackServer>());
    servers.back()->srv.Get("/x", [&, i](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(m);
      ports[i].insert(req.remote_port);
      res.set_content("ok", "text/plain");
    });
    servers.back()->start();
  }
  HttpClient c;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kHosts; ++i) {
      auto r = c.get(Context::background(), servers[i]->url() + "/x");
      ASSERT_TRUE(r.ok()) << r.error().text();
      readAll(**r);
    }
  EXPECT_EQ(c.connectionsOpened(), kHosts);
  for (int i = 0; i < kHosts; ++i) EXPECT_EQ(ports[i].size(), 1u) << "host " << i;
}

TEST(HttpClient, ErrorsKeepTheirKind) {
  LoopbackServer s;
  std::atomic<bool> release{false};
  s.srv.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
    res.set_content("late", "text/plain");
  });
  s.start();

  // Connection refused: a plain error.
  {
    HttpClient c;
    auto r = c.get(Context::background(),
                   "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::generic);
    EXPECT_NE(r.error().text().find("/x"), std::string::npos) << r.error().text();
  }
  // The wait for response headers runs out.
  {
    HttpClientOptions o;
    o.responseHeaderTimeout = 200ms;
    HttpClient c(o);
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.get(Context::background(), s.url() + "/slow");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(shortError(r.error()), "timeout") << r.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
  // Cancellation while waiting for the answer ends the request at once.
  {
    HttpClient c;
    auto [ctx, cancel] = Context::withCancel(Context::background());
    std::thread t([cancel = cancel] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.get(ctx, s.url() + "/slow");
    auto took = std::chrono::steady_clock::now() - t0;
    t.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::canceled);
    EXPECT_EQ(shortError(r.error()), "canceled");
    EXPECT_LT(took, 2s);  // the server holds the answer back for 3 s
  }
  release = true;
}

// Bodies that pause after their headers, against a short stall limit: a
// silence or a gap longer than the limit ends the read as a time-out; a body
// that keeps coming slowly, or one the reader itself holds back longer than
// the limit, arrives whole.
TEST(HttpClient, StalledBodyEndsAsTimeout) {
  constexpr auto kLimit = 1500ms;
  struct Case {
    const char* path;
    std::chrono::milliseconds gap;  // between the body's pieces
    int pieces;
    size_t pieceSize;
    std::chrono::milliseconds readerHolds;  // before the first read
    bool timesOut;
  };
  const Case cases[] = {
      {"/silent", 0ms, 0, 0, 0ms, true},                  // headers, then nothing
      {"/gap", 6000ms, 3, 1, 0ms, true},                  // one byte, then a gap over the limit
      {"/drip", 150ms, 16, 1, 0ms, false},                // 2.4 s of bytes well within the limit
      {"/held", 0ms, 32, 128 * 1024, 4000ms, false},      // 4 MiB the reader leaves waiting
  };
  LoopbackServer s;
  std::atomic<bool> done{false};
  for (const Case& k : cases) {
    s.srv.Get(k.path, [&done, k](const httplib::Request&, httplib::Response& res) {
      // Gives up after 8 s, so a client without the limit fails rather than hangs.
      auto giveUp = std::chrono::steady_clock::now() + 8s;
      res.set_chunked_content_provider(
          "application/octet-stream", [&done, k, giveUp](size_t offset, httplib::DataSink& sink) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            size_t sent = k.pieceSize ? offset / k.pieceSize : 0;
            if (k.pieces > 0 && sent == size_t(k.pieces)) {
              sink.done();
              return true;
            }
            if (sent > 0 || k.pieces == 0) {
              // Sleep the gap in small steps, so the test's end is not held up.
              auto until = std::chrono::steady_clock::now() + std::max(k.gap, 10ms);
              while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
              if (done) return false;
              if (k.pieces == 0) return true;
            }
            std::string piece(k.pieceSize, 'v');
            return sink.write(piece.data(), piece.size());
          });
    });
  }
  s.srv.set_write_timeout(30, 0);  // the held body waits longer than the default
  s.start();
  struct Release {
    std::atomic<bool>& done;
    ~Release() { done = true; }
  } release{done};

  HttpClientOptions o;
  o.bodyStallTimeout = kLimit;
  HttpClient c(o);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    auto r = c.get(Context::background(), s.url() + k.path);
    ASSERT_TRUE(r.ok()) << r.error().text();
    std::this_thread::sleep_for(k.readerHolds);
    std::string buf(65536, '\0');
    size_t got = 0;
    Result<size_t> n = size_t{0};
    auto t0 = std::chrono::steady_clock::now();
    while ((n = (*r)->read(buf.data(), buf.size())) && *n > 0) got += *n;
    auto took = std::chrono::steady_clock::now() - t0;
    if (k.timesOut) {
      ASSERT_FALSE(n.ok()) << "read " << got << " bytes";
      EXPECT_EQ(n.error().kind(), ErrorKind::timeout) << n.error().text();
      EXPECT_EQ(shortError(n.error()), "timeout");
      EXPECT_NE(n.error().text().find(k.path), std::string::npos) << n.error().text();
      EXPECT_LT(took, 5s);  // the server holds on for 6 s, then gives up at 8 s
    } else {
      EXPECT_TRUE(n.ok()) << n.error().text();
      EXPECT_EQ(got, k.pieces * k.pieceSize);
    }
  }
}

TEST(HttpClient, CancellationEndsABodyRead) {
  LoopbackServer s;
  std::atomic<bool> stop{false};
  s.srv.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t, httplib::DataSink& sink) {
                                       if (stop) return false;
                                       sink.write("x", 1);
                                       std::this_thread::sleep_for(20ms);
                                       return true;
                                     });
  });
  s.start();
  HttpClient c;
  auto [ctx, cancel] = Context::withCancel(Context::background());
  auto r = c.get(ctx, s.url() + "/trickle");
  ASSERT_TRUE(r.ok());
  char buf[16];
  auto n = (*r)->read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  Result<size_t> last = size_t{0};
  auto t0 = std::chrono::steady_clock::now();
  do {
    last = (*r)->read(buf, sizeof buf);
  } while (last.ok() && *last > 0 && std::chrono::steady_clock::now() - t0 < 5s);
  t.join();
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().kind(), ErrorKind::canceled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // the loop itself gives up at 5 s
  stop = true;
}

TEST(HttpClient, BodyCutShortIsAReadError) {
  LoopbackServer s;
  s.srv.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // drop the connection
                               sink.write(std::string(400, 'a').data(), 400);
                               return true;
                             });
  });
  s.start();
  HttpClient c;
  auto r = c.get(Context::background(), s.url() + "/cut");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->contentLength(), 1000);
  char buf[4096];
  size_t got = 0;
  Result<size_t> n = size_t{0};
  while ((n = (*r)->read(buf, sizeof buf)) && *n > 0) got += *n;
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(got, 400u);
}

}  // namespace
}  // namespace vorn
