// Big files of a signed release brought up to date from chunk stores: the
// whole update run against a real HTTP server on loopback that serves the
// signed release, the package and two stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/json.h"
#include "core/base/task.h"
#include "core/release/manifest.h"
#include "core/release/minisign.h"
#include "core/release/signed_release.h"
#include "core/update/chunk_store.h"
#include "core/update/install.h"
#include "core/update/messages.h"
#include "core/update/updater.h"
#include "support/chunk_store.h"
#include "support/file_size_limit.h"
#include "support/loopback_server.h"
#include "support/portable.h"
#include "support/zip_writer.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBig = "data/big.pak";
constexpr size_t kBigSize = size_t{32} << 20;

// Pseudo-random bytes: the first half from 16 letters (it compresses, so
// its chunks are stored compressed), the rest from all 256 values.
std::string bigContent(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = i < n / 2 ? static_cast<char>('a' + (x & 15)) : static_cast<char>(x >> 24);
  }
  return s;
}

// Release 2's big file: about 3 % of release 1's bytes changed in three
// places, 200 KiB inserted and 50 KiB deleted.
std::string changedContent(const std::string& v1) {
  std::string v2 = v1;
  v2.erase(27u << 20, 50u << 10);
  for (size_t at : {size_t{4} << 20, size_t{12} << 20, size_t{22} << 20})
    v2.replace(at, 340u << 10, bigContent(340u << 10, at));
  v2.insert(8u << 20, bigContent(200u << 10, 99));
  return v2;
}

struct ReleaseFile {
  std::string path, content;
  uint32_t group = 0;
};

// The server's side: a signed release, the package of its files on request,
// and two chunk stores, "s1" named by an absolute URL and "s2" by a relative
// reference. Each store can be told to serve its chunks (or its index)
// wrong, or late.
struct ReleaseServer {
  test::LoopbackServer s;
  release::SecretKey key = *release::generateSecretKey();
  std::mutex m;
  std::string manifest, signature;
  std::map<std::string, ReleaseFile> files;
  std::map<std::string, std::string> store;  // every release's chunks and indexes
  // By store: "", "flip", "truncate", "404", "index", "cut", "gone" (404
  // once cutAfter chunks were served).
  std::map<std::string, std::string> fault;
  size_t cutAfter = 0;  // "cut", "gone": chunks served whole before the fault
  std::chrono::milliseconds chunkDelay{0};  // before each chunk is answered
  // When set, each chunk request first waits (up to two seconds) for the
  // launcher to be writing an assembled file in this folder, and notes
  // whether it saw one.
  fs::path watchAssembly;
  bool sawAssembly = false;
  bool bigPackageRefused = false;  // a package with the big file is answered 503
  std::map<std::string, uint64_t> chunkBytes;  // by store: chunk bytes sent
  std::vector<std::string> chunksServed;       // paths served whole
  std::vector<std::vector<std::string>> zipRequests;
  uint64_t serial = 0;

  // Whether a package request asked for name (hold m).
  bool packaged(const std::string& name) const {
    for (const auto& names : zipRequests)
      if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    return false;
  }

  std::string base() const { return s.url() + "/dl"; }

  void publish(const std::vector<ReleaseFile>& release) {
    std::lock_guard lk(m);
    release::Manifest man;
    man.product = "ostrel";
    man.serial = ++serial;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    man.created = now - 60;
    man.expires = now + 30 * 86400;
    man.stores = {s.url() + "/dl/s1/", "s2/"};
    files.clear();
    for (const ReleaseFile& f : release) {
      release::ManifestFile mf;
      mf.path = f.path;
      mf.size = f.content.size();
      mf.crc32 = crc32Update(0, f.content.data(), f.content.size());
      mf.sha256 = *release::sha256(f.content);
      mf.group = f.group;
      if (f.content.size() >= release::kChunkedFileMin)
        mf.index = test::addToStore(f.content, store).index;
      man.files.push_back(mf);
      files[f.path] = f;
    }
    manifest = *release::writeManifest(man);
    signature = *release::signManifest(key, man, manifest, now);
  }

  void start() {
    s.srv.Get(R"(/dl/version/([^/]+)/1)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    s.srv.Get("/dl/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(m);
      res.set_content(manifest, "application/json");
    });
    s.srv.Get("/dl/manifest.json.minisig", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(m);
      res.set_content(signature, "text/plain");
    });
    s.srv.Post("/dl/zip", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(m);
      std::vector<std::string> names;
      test::ZipWriter zip;
      for (const auto& f : Json::parse(req.body)) {
        names.push_back(f["name"]);
        zip.add({names.back(), files.at(names.back()).content, test::ZipWriter::kStored,
                 test::ZipWriter::kUnix, 0100644u << 16});
      }
      zipRequests.push_back(names);
      if (bigPackageRefused && std::count(names.begin(), names.end(), kBig)) {
        res.status = 503;
        return;
      }
      res.set_content(zip.bytes(), "application/zip");
    });
    s.srv.Get(R"(/dl/(s1|s2)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1], path = req.matches[2];
      lateChunk(path);
      std::lock_guard lk(m);
      auto it = store.find(path);
      const std::string& mode = fault[name];
      const bool isChunk = path.starts_with("chunks/");
      if (it == store.end() || (mode == "404" && isChunk)) {
        res.status = 404;
        return;
      }
      std::string body = it->second;
      if (mode == "index" && !isChunk) body.back() ^= 1;
      if (isChunk && mode == "flip") body[body.size() / 2] ^= 0x10;
      if (isChunk && mode == "truncate") body.pop_back();
      if (isChunk && mode == "gone" && cutAfter-- == 0) {
        cutAfter = 0;
        res.status = 404;
        return;
      }
      if (isChunk && mode == "cut" && cutAfter-- == 0) {
        cutAfter = 0;
        // The body breaks off half-way, its stated length unchanged.
        auto whole = std::make_shared<std::string>(body);
        res.set_content_provider(whole->size(), "application/octet-stream",
                                 [whole](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;
                                   sink.write(whole->data(), whole->size() / 2);
                                   return true;
                                 });
        return;
      }
      if (isChunk && (mode.empty() || mode == "cut" || mode == "gone")) {
        chunkBytes[name] += body.size();
        chunksServed.push_back(path);
      }
      res.set_content(body, "application/octet-stream");
    });
    s.start();
  }

  // Outside the lock, so the other requests go on meanwhile.
  void lateChunk(const std::string& path) {
    if (!path.starts_with("chunks/")) return;
    std::chrono::milliseconds delay;
    fs::path watch;
    {
      std::lock_guard lk(m);
      delay = chunkDelay;
      watch = watchAssembly;
    }
    std::this_thread::sleep_for(delay);
    if (watch.empty()) return;
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!seen && std::chrono::steady_clock::now() < until) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(watch, ec))
        seen = seen || (isInstallTempName(e.path().filename().string()) &&
                        e.is_regular_file(ec) && e.file_size(ec) > 0);
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lk(m);
    sawAssembly = sawAssembly || seen;
  }

  void resetCounts() {
    std::lock_guard lk(m);
    chunkBytes.clear();
    chunksServed.clear();
    zipRequests.clear();
  }
  uint64_t totalChunkBytes() {
    std::lock_guard lk(m);
    uint64_t n = 0;
    for (const auto& [k, v] : chunkBytes) n += v;
    return n;
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class DeltaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    v1 = new std::string(bigContent(kBigSize, 1));
    v2 = new std::string(changedContent(*v1));
  }
  static void TearDownTestSuite() {
    delete v1;
    delete v2;
  }

  void SetUp() override {
    root = fs::temp_directory_path() /
           ("vorn-delta-" + std::to_string(test::processId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    game = root / "game";
    fs::create_directories(game);
    srv.start();
  }
  void TearDown() override {
    srv.s.stop();
    fs::remove_all(root);
  }

  static std::vector<ReleaseFile> release1() {
    return {{"Ostrel.exe", "game 1", 0}, {kBig, *v1, 1}, {"data/readme.txt", "one", 1}};
  }
  static std::vector<ReleaseFile> release2() {
    return {{"Ostrel.exe", "game 2", 0}, {kBig, *v2, 1}, {"data/readme.txt", "two", 1}};
  }

  struct RunResult {
    bool ready = false;
    std::vector<Status> statuses;
    std::optional<Status> error() const {
      for (const Status& s : statuses)
        if (s.Stage == stage::error) return s;
      return std::nullopt;
    }
  };
  RunResult run(FreeSpaceFunc freeSpace = {}) {
    RunResult r;
    Config cfg{srv.base(), game.string(), {release::publicKeyLine(srv.key.publicKey())}, "ostrel",
               (root / "releases.json").string()};
    std::mutex m;
    Updater u = NewUpdater(
        cfg,
        [&](const Status& s) {
          std::lock_guard lk(m);
          r.statuses.push_back(s);
        },
        [](bool) {}, [] { return std::string("00ABCDEF"); });
    u.setRetryDelays({});
    if (freeSpace) u.setFreeSpaceSource(std::move(freeSpace));
    r.ready = u.Run(Context::background());
    return r;
  }

  // The game folder holds exactly the release's files (and the launcher's
  // own nothing else: no chunk cache, no temporary file).
  void expectTree(const std::vector<ReleaseFile>& release) {
    std::set<std::string> want, have;
    for (const ReleaseFile& f : release) {
      want.insert(f.path);
      EXPECT_TRUE(slurp(game / f.path) == f.content) << f.path << " differs";
    }
    for (const auto& e : fs::recursive_directory_iterator(game))
      if (!e.is_directory()) have.insert(fs::relative(e.path(), game).generic_string());
    EXPECT_EQ(have, want);
  }

  // Release 1 installed, release 2 published, counters reset.
  void installRelease1ThenPublish2() {
    srv.publish(release1());
    ASSERT_TRUE(run().ready);
    expectTree(release1());
    srv.publish(release2());
    srv.resetCounts();
  }

  static std::string* v1;
  static std::string* v2;
  ReleaseServer srv;
  fs::path root, game;
};

std::string* DeltaTest::v1 = nullptr;
std::string* DeltaTest::v2 = nullptr;

TEST_F(DeltaTest, BigFileFetchesOnlyTheChunksItLacks) {
  // A fresh install takes the big file from the store too; small files
  // come in the package.
  srv.publish(release1());
  RunResult first = run();
  ASSERT_TRUE(first.ready) << (first.error() ? first.error()->Message : "");
  expectTree(release1());
  EXPECT_GT(srv.totalChunkBytes(), 0u);
  for (const auto& names : srv.zipRequests)
    for (const auto& n : names) EXPECT_NE(n, kBig);

  srv.publish(release2());
  srv.resetCounts();

  // Room for the new file beside the old one but not for its chunks too: the
  // run says so before it downloads a chunk.
  RunResult cramped = run([](const std::string&) { return std::optional<uint64_t>(kBigSize); });
  EXPECT_FALSE(cramped.ready);
  ASSERT_TRUE(cramped.error());
  EXPECT_TRUE(cramped.error()->Message.starts_with(std::string(msg::kNoSpace) + "[2/2]"))
      << cramped.error()->Message;
  EXPECT_EQ(srv.totalChunkBytes(), 0u);
  EXPECT_TRUE(slurp(game / kBig) == *v1);

  RunResult second = run();
  ASSERT_TRUE(second.ready) << (second.error() ? second.error()->Message : "");
  expectTree(release2());
  const double share = static_cast<double>(srv.totalChunkBytes()) / static_cast<double>(v2->size());
  std::printf("chunk bytes fetched for release 2: %.1f %% of the file\n", share * 100);
  EXPECT_GT(share, 0.0);
  EXPECT_LT(share, 0.2);
  // Only the small files travel in packages.
  std::set<std::string> packaged;
  for (const auto& names : srv.zipRequests) packaged.insert(names.begin(), names.end());
  EXPECT_EQ(packaged, (std::set<std::string>{"Ostrel.exe", "data/readme.txt"}));
  // The chunk bytes show as "downloading" of the big file's group.
  bool counted = false;
  for (const Status& s : second.statuses)
    counted = counted || (s.Stage == stage::downloading &&
                          s.Message == std::string(msg::kDownloaded) + "[2/2]");
  EXPECT_TRUE(counted);
}

TEST_F(DeltaTest, StoreFaultsFallToTheNextStoreThenToThePackage) {
  struct Case {
    const char* fault;
    bool bothStores;
  };
  const Case cases[] = {{"flip", false},     {"truncate", false}, {"404", false},
                        {"index", false},    {"flip", true},      {"truncate", true},
                        {"404", true},       {"index", true}};
  installRelease1ThenPublish2();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.bothStores ? " in both stores" : " in the first store"));
    // Back to release 1 for each case: the big file is replaced by its old content.
    { std::ofstream(game / kBig, std::ios::binary | std::ios::trunc) << *v1; }
    srv.resetCounts();
    {
      std::lock_guard lk(srv.m);
      srv.fault = {{"s1", c.fault}, {"s2", c.bothStores ? c.fault : ""}};
    }
    RunResult r = run();
    ASSERT_TRUE(r.ready) << (r.error() ? r.error()->Message : "");
    expectTree(release2());
    std::lock_guard lk(srv.m);
    EXPECT_EQ(srv.packaged(kBig), c.bothStores);
    // A chunk served wrong is never taken: the first store gives none whole.
    EXPECT_EQ(srv.chunkBytes["s1"], 0u);
    if (!c.bothStores) {
      EXPECT_GT(srv.chunkBytes["s2"], 0u);
    }
  }
}

TEST_F(DeltaTest, CutDuringChunkFetchKeepsVerifiedChunksForTheNextRun) {
  installRelease1ThenPublish2();
  {
    std::lock_guard lk(srv.m);
    // The first store breaks off after a few chunks, the second has none,
    // and the big file cannot come in a package: the run ends in an error.
    srv.fault = {{"s1", "cut"}, {"s2", "404"}};
    srv.cutAfter = 6;
    srv.bigPackageRefused = true;
  }
  RunResult cut = run();
  EXPECT_FALSE(cut.ready);
  ASSERT_TRUE(cut.error());
  EXPECT_TRUE(slurp(game / kBig) == *v1);  // the old file is untouched
  std::set<std::string> kept;
  for (const auto& e : fs::directory_iterator(game / kChunkCacheFolder))
    kept.insert(e.path().filename().string());
  std::vector<std::string> servedBefore;
  {
    std::lock_guard lk(srv.m);
    servedBefore = srv.chunksServed;
  }
  ASSERT_FALSE(servedBefore.empty());
  // Every chunk that arrived whole waits in the cache under its SHA-256.
  for (const std::string& path : servedBefore) {
    std::string hex = path.substr(path.rfind('/') + 1);
    if (hex.ends_with(".z")) hex.resize(hex.size() - 2);
    EXPECT_TRUE(kept.count(hex)) << path;
  }

  srv.resetCounts();
  {
    std::lock_guard lk(srv.m);
    srv.fault.clear();
    srv.bigPackageRefused = false;
  }
  RunResult again = run();
  ASSERT_TRUE(again.ready) << (again.error() ? again.error()->Message : "");
  expectTree(release2());  // the cache is gone with the run's end
  std::lock_guard lk(srv.m);
  for (const std::string& path : srv.chunksServed)
    EXPECT_EQ(std::count(servedBefore.begin(), servedBefore.end(), path), 0) << path;
  for (const auto& names : srv.zipRequests)
    for (const auto& n : names) EXPECT_NE(n, kBig);
}

TEST_F(DeltaTest, ChunksArrivingLateAreWaitedForWhileTheFileIsAssembled) {
  struct Case {
    const char* what;
    const char* s1;
    const char* s2;
    bool refuseThreads;  // every thread start refused: fetched first, then assembled
    bool bigPackaged;
  };
  const Case cases[] = {
      {"every chunk late", "", "", false, false},
      {"the stores give out while the file waits", "gone", "404", false, true},
      {"no thread to be had", "", "", true, false},
  };
  installRelease1ThenPublish2();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(game / kBig, std::ios::binary | std::ios::trunc) << *v1; }
    srv.resetCounts();
    {
      std::lock_guard lk(srv.m);
      srv.fault = {{"s1", c.s1}, {"s2", c.s2}};
      srv.cutAfter = 2;
      srv.chunkDelay = std::chrono::milliseconds(50);
      srv.watchAssembly = c.refuseThreads ? fs::path() : game;
      srv.sawAssembly = false;
    }
    if (c.refuseThreads) testing::refuseThreadStarts(1000);
    RunResult r = run();
    testing::refuseThreadStarts(0);
    ASSERT_TRUE(r.ready) << (r.error() ? r.error()->Message : "");
    expectTree(release2());
    std::lock_guard lk(srv.m);
    EXPECT_EQ(srv.packaged(kBig), c.bigPackaged);
    // The file was being written before its chunks were all in.
    if (!c.refuseThreads) {
      EXPECT_TRUE(srv.sawAssembly);
    }
  }
}

#ifndef _WIN32
TEST_F(DeltaTest, DiskRefusingTheAssembledFileKeepsTheOldOneAndTheNextRunCompletes) {
  installRelease1ThenPublish2();
  RunResult refused;
  {
    test::FileSizeLimit limit(kBigSize / 2);
    refused = run();
  }
  EXPECT_FALSE(refused.ready);
  ASSERT_TRUE(refused.error());
  EXPECT_TRUE(refused.error()->Message.starts_with(std::string(msg::kInstallFailed) + "[2/2]"))
      << refused.error()->Message;
  EXPECT_TRUE(slurp(game / kBig) == *v1);

  RunResult again = run();
  ASSERT_TRUE(again.ready) << (again.error() ? again.error()->Message : "");
  expectTree(release2());
}
#endif

}  // namespace
}  // namespace vorn
