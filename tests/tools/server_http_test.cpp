// vorn-server on loopback: what it serves, and what it refuses.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "core/json.h"
#include "tools/server_fixture.h"
#include "vorn-server/update_server.h"

namespace vorn::server {
namespace {

using namespace vorn::server::testing;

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
    o.root = game.path();
    o.port = 0;
    o.threads = 4;
    if (o.groupsFile.empty()) o.groupsFile = cfg / "groups.txt";
    server = std::make_unique<UpdateServer>(o, [](const std::string&) {});
    ASSERT_FALSE(server->init());
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    for (int i = 0; i < 100 && !client->Get("/download/check"); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

  TempDir game, outside, cfg, scratch;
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
      {std::string(kMaxRequestBody + 1, ' '), 413},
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
  for (int i = 0; i < 100 && !seen; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string body = client->Get("/download/check")->body;
    seen = body.find("data/new.dat") != std::string::npos &&
           body.find("Ostrel.exe") == std::string::npos;
  }
  EXPECT_TRUE(seen);
  // A removed file is refused from then on.
  EXPECT_EQ(postZip(R"([{"name":"Ostrel.exe"}])")->status, 400);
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
    EXPECT_EQ(b.size(), bodies[0].size());
  }
  writeFile(scratch / "c.zip", bodies[0]);
  EXPECT_EQ(run("unzip -tq '" + scratch / "c.zip" + "'"), 0);
}

}  // namespace
}  // namespace vorn::server
