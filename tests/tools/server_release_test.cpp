// vorn-server --release: the manifest and its signature served as made, the
// release listing exactly what /check lists, and the folder compared with it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/base/json.h"
#include "core/release/signed_release.h"
#include "tools/server_fixture.h"
#include "vorn-release/release_commands.h"
#include "vorn-server/update_server.h"

namespace vorn::server {
namespace {

using namespace vorn::server::testing;

// Runs a real server on loopback against a small game folder and the signed release made from that
// folder. SetUp lays out the files, then the key pair, then release 1, since each step reads what
// the one before wrote. A test calls start(), which runs the server on its own thread and returns
// once the list is ready, and may stop and start again. The server's log lines gather in one
// string under a mutex, and tests wait on that text for work done in the background.
class ReleaseServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(game / "Ostrel.exe", "MZ" + noiseBytes(5000));
    writeFile(game / "dgVoodoo.conf", "[General]\n");
    writeFile(game / "data/Display/OptionFile.bin", "VOPT");
    writeFile(game / "data/maps/a.dat", textBytes(100000));
    writeFile(game / "data/maps/b.dat", textBytes(10));
    writeFile(game / "logs/today.log", "not served");
    // Groups out of name order, an empty group, files left out.
    writeFile(cfg / "groups.txt",
              "[core]\nno dgVoodoo.conf\nno data/Display/**\nyes Ostrel.exe\nskip logs/**\n"
              "[empty]\nyes nothing/**\n[data]\nyes data/**\n");
    // The key pair must exist before the release: k.key signs it in makeRelease, and k.pub is read
    // back by publicKey().
    release_tool::ReleaseOptions k;
    k.out = keys / "k";
    ASSERT_EQ(release_tool::runKeygen(k, devNull(), stderr), 0);
    makeRelease(1);
  }
  void TearDown() override { stop(); }

  // Swallows the tools' normal output while their errors still reach stderr. Opened once and
  // shared by all calls.
  static std::FILE* devNull() {
    static std::FILE* f = std::fopen("/dev/null", "w");
    return f;
  }
  // Writes into the same folder each time, so release 2 replaces release 1 on disk. The second
  // argument of runMake is a fixed base plus the serial, so it rises by one per release and does
  // not depend on the clock.
  void makeRelease(uint64_t serial) {
    release_tool::ReleaseOptions o;
    o.root = game.path();
    o.groupsFile = cfg / "groups.txt";
    o.serial = serial;
    o.expiresDays = 30;
    o.product = "ostrel";
    o.keyFile = keys / "k.key";
    o.out = rel.path();
    ASSERT_EQ(release_tool::runMake(o, 1767225600 + int64_t(serial), devNull(), stderr), 0);
  }
  void start(bool withRelease = true) {
    signal(SIGPIPE, SIG_IGN);
    ServerOptions o;
    o.root = game.path();
    o.port = 0;
    o.threads = 2;
    o.groupsFile = cfg / "groups.txt";
    if (withRelease) o.releaseDir = rel.path();
    // Called from the server's side while the test thread reads the log, hence the lock here and
    // in logText().
    server = std::make_unique<UpdateServer>(o, [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMu);
      log += line + "\n";
    });
    // An Error that tests true is a failure. init() has to come before port() is read, because
    // port 0 leaves the choice to the system.
    ASSERT_FALSE(server->init());
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    // The first list is built after the server listens: until then /check is 503.
    for (int i = 0; i < 500; i++) {
      auto answer = client->Get("/download/check");
      if (answer && answer->status == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Does nothing when no server is held, so TearDown may follow a test that stopped it already or
  // never started one. run() must have returned and the thread been joined before the server is
  // destroyed.
  void stop() {
    if (!server) return;
    server->stop(std::chrono::milliseconds(0));
    thread.join();
    server.reset();
  }
  std::string logText() {
    std::lock_guard<std::mutex> lock(logMu);
    return log;
  }
  // Polls for about 15 seconds (300 times 50 ms). It searches the whole log since the test began,
  // restarts included, so the text must not occur in earlier lines.
  bool waitForLog(const std::string& what) {
    for (int i = 0; i < 300; i++) {
      if (logText().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  release::PublicKey publicKey() { return *release::parsePublicKey(readFile(keys / "k.pub")); }

  // Members are destroyed in reverse order, so the folders, the mutex and the log outlive the
  // server that uses them.
  TempDir game, cfg, keys, rel;
  std::mutex logMu;
  std::string log;
  std::unique_ptr<UpdateServer> server;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(ReleaseServerTest, ServesTheSignedFilesThatListWhatCheckLists) {
  // A run without a release gives the /check body that the run with one must reproduce.
  start(false);
  std::string plainCheck = client->Get("/download/check")->body;
  EXPECT_EQ(client->Get("/download/manifest.json")->status, 404);  // no --release
  stop();

  start();
  auto check = client->Get("/download/check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->body, plainCheck);  // /check is the same byte for byte
  auto manifest = client->Get("/download/manifest.json");
  auto sig = client->Get("/download/manifest.json.minisig");
  ASSERT_TRUE(manifest && sig);
  ASSERT_EQ(manifest->status, 200);
  ASSERT_EQ(sig->status, 200);
  EXPECT_EQ(manifest->body, readFile(rel / "manifest.json"));
  EXPECT_EQ(sig->body, readFile(rel / "manifest.json.minisig"));
  EXPECT_EQ(manifest->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(sig->get_header_value("Cache-Control"), "public, max-age=60");
  std::string tag = manifest->get_header_value("ETag");
  EXPECT_EQ(tag.size(), 34u);
  EXPECT_NE(tag, sig->get_header_value("ETag"));
  // Sending back the current tag must give 304 with no body.
  auto again = client->Get("/download/manifest.json", {{"If-None-Match", tag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  auto head = client->Head("/download/manifest.json.minisig");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(client->Post("/download/manifest.json", "", "text/plain")->status, 405);

  // What a launcher does with them: verify, then the same groups, order,
  // sizes, CRC-32s and repeat flags as /check.
  release::ReleaseVerdict v =
      release::verifyRelease(manifest->body, sig->body, {publicKey()}, {"ostrel", 1, 0});
  ASSERT_TRUE(v) << v.error.text();
  Json groups = Json::parse(check->body);
  Json fromManifest = Json::array();
  // The manifest is one flat list with a group index per file, while /check nests its groups. One
  // array is added at a time, so indexes must rise without gaps: the empty group takes none, and
  // data is group 1, not 2.
  for (const release::ManifestFile& f : v.release->manifest.files) {
    if (fromManifest.size() <= f.group) fromManifest.push_back(Json::array());
    fromManifest[f.group].push_back({{"name", f.path},
                                     {"size", f.size},
                                     {"hash", f.crc32},
                                     {"repeat", f.repeat ? "yes" : "no"}});
  }
  EXPECT_EQ(fromManifest, groups);
  EXPECT_EQ(groups.size(), 2u);  // the empty group is not counted
  EXPECT_TRUE(waitForLog("the game folder matches release 1")) << logText();
}

TEST_F(ReleaseServerTest, DifferencesAreLoggedAndSighupReadsTheNewRelease) {
  start();
  // Waiting for the match first shows that the differences below come from the edits and not from
  // the start.
  ASSERT_TRUE(waitForLog("matches release 1")) << logText();
  std::string oldTag = client->Get("/download/manifest.json")->get_header_value("ETag");

  // The folder drifts: the change watcher rescans, the comparison follows.
  writeFile(game / "Ostrel.exe", "MZ" + noiseBytes(5000, 2));
  writeFile(game / "data/maps/new.dat", "new");
  std::remove((game / "data/maps/b.dat").c_str());
  ASSERT_TRUE(waitForLog("differs from release 1 in 3 place(s)")) << logText();
  std::string text = logText();
  EXPECT_NE(text.find("Ostrel.exe: CRC-32"), std::string::npos) << text;
  EXPECT_NE(text.find("data/maps/b.dat: in the release, missing"), std::string::npos) << text;
  EXPECT_NE(text.find("data/maps/new.dat: in the folder, not in the release"), std::string::npos)
      << text;

  // A new release of the changed folder, then SIGHUP's reload.
  makeRelease(2);
  server->reload();
  // The serial matters here: the line for release 1 is already in the log and would end the wait
  // at once.
  ASSERT_TRUE(waitForLog("matches release 2")) << logText();
  auto manifest = client->Get("/download/manifest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->body, readFile(rel / "manifest.json"));
  EXPECT_NE(manifest->get_header_value("ETag"), oldTag);
  // The old tag no longer fits, so the full manifest is sent instead of 304.
  EXPECT_EQ(client->Get("/download/manifest.json", {{"If-None-Match", oldTag}})->status, 200);

  // A reload that finds the files gone keeps serving the last pair.
  std::remove((rel / "manifest.json.minisig").c_str());
  server->reload();
  EXPECT_EQ(client->Get("/download/manifest.json.minisig")->status, 200);
  EXPECT_NE(logText().find("keeping the previous files"), std::string::npos);
}

// Half a pair is enough to refuse the start: the manifest is still there and only its signature is
// gone. The server is a local one that never runs, so the fixture's own stays null and TearDown
// has nothing to stop.
TEST_F(ReleaseServerTest, StartFailsWithoutTheReleaseFiles) {
  std::remove((rel / "manifest.json.minisig").c_str());
  ServerOptions o;
  o.root = game.path();
  o.port = 0;
  o.releaseDir = rel.path();
  UpdateServer s(o, [](const std::string&) {});
  Error e = s.init();
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("--release"), std::string::npos) << e.text();
}

}  // namespace
}  // namespace vorn::server
