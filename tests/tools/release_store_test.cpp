// The chunk store of a release: vorn-release make writes chunks and indexes
// that give back each big file exactly, reuses chunks across releases, keeps
// only what the last three releases need; verify finds a store that lost or
// broke a chunk; vorn-server serves the store's files read-only.
#include <gtest/gtest.h>
#include <httplib.h>
#include <isa-l/igzip_lib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "core/base/fs.h"
#include "core/release/chunk_index.h"
#include "core/release/manifest.h"
#include "tools/server_fixture.h"
#include "vorn-release/release_commands.h"
#include "vorn-release/store_gc.h"
#include "vorn-server/update_server.h"

namespace vorn::server {
namespace {

using namespace vorn::server::testing;
using release::ChunkIndex;
using release::Manifest;

// Opened on first use and shared by the tests for the commands' normal output; it stays open until
// the process ends.
std::FILE* devNull() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

// Every file under dir/sub, as paths relative to dir.
std::set<std::string> filesUnder(const std::string& dir, const std::string& sub) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error code passed in, a missing folder yields an empty set instead of an exception.
  for (auto& e : fs::recursive_directory_iterator(dir + "/" + sub, ec))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// Runs the release commands in-process on three scratch folders: game is the source tree, keys
// holds the key pair and rel receives the release. A test fills game, calls make, then reads the
// manifest, indexes and chunks back from rel. The server is started just by the test that needs
// it.
class ReleaseStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_tool::ReleaseOptions k;
    // out is a prefix here: the run leaves k.key, which make signs with, and k.pub, which verify
    // reads.
    k.out = keys / "k";
    ASSERT_EQ(release_tool::runKeygen(k, devNull(), stderr), 0);
  }
  void TearDown() override {
    if (server) {
      // run() has to be told to stop before the join, which would otherwise wait for it without
      // end.
      server->stop(std::chrono::milliseconds(0));
      thread.join();
    }
  }
  // The time handed over is a fixed number plus the serial, not the real clock, so later releases
  // get later times and the result does not depend on the day of the run. With storeUrls left
  // empty the manifest names "store/" alone.
  int make(uint64_t serial, std::vector<std::string> storeUrls = {}) {
    release_tool::ReleaseOptions o;
    o.root = game.path();
    o.serial = serial;
    o.expiresDays = 30;
    o.product = "ostrel";
    o.keyFile = keys / "k.key";
    o.out = rel.path();
    o.storeUrls = std::move(storeUrls);
    return release_tool::runMake(o, 1767225600 + int64_t(serial), devNull(), stderr);
  }
  // verify's status and what it wrote to its error stream.
  std::pair<int, std::string> verify(bool full) {
    release_tool::ReleaseOptions o;
    o.publicKeys = {keys / "k.pub"};
    o.releaseDir = rel.path();
    o.checkStore = full;
    std::FILE* err = std::tmpfile();
    int rc = release_tool::runVerify(o, 1767225600, devNull(), err);
    // The position is at the end after writing, and C requires a reposition before a stream
    // switches from writing to reading.
    std::rewind(err);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, err)) > 0;) text.append(buf, n);
    std::fclose(err);
    return {rc, text};
  }
  // Reads the file anew on each call, so it describes the latest make. The parse result is used
  // unchecked, so a make must have succeeded first.
  Manifest manifest() { return *release::parseManifest(readFile(rel / "manifest.json")); }
  // Call this only for a file that has an index, as small files have none. An index is stored
  // under its own SHA-256, so hashing the text must give back the value that led to it.
  ChunkIndex index(const release::ManifestFile& f) {
    std::string text = readFile(rel / ("store/" + release::chunkIndexPath(*f.index)));
    EXPECT_EQ(*release::sha256(text), *f.index);
    return *release::parseChunkIndex(text);
  }
  // A file rebuilt from the store as a launcher would.
  std::string reassemble(const ChunkIndex& index) {
    std::string out;
    // The chunks stand in file order, so appending them is enough. A stored value of 0 marks a
    // chunk kept as plain bytes; any other value is its compressed size on disk.
    for (const release::ChunkRef& c : index.chunks) {
      std::string stored = readFile(rel / ("store/" + release::chunkPath(c)));
      if (!c.stored) {
        out += stored;
        continue;
      }
      EXPECT_EQ(stored.size(), c.stored);
      std::string plain(c.size, '\0');
      inflate_state s;
      // This sets the decoder up for raw deflate data, without a zlib or gzip header. The
      // stateless call needs the whole input and room for the whole output at once, and the total
      // checked afterwards catches a chunk that unpacks to less than its stated size.
      isal_inflate_init(&s);
      s.next_in = reinterpret_cast<uint8_t*>(stored.data());
      s.avail_in = uint32_t(stored.size());
      s.next_out = reinterpret_cast<uint8_t*>(plain.data());
      s.avail_out = c.size;
      EXPECT_EQ(isal_inflate_stateless(&s), ISAL_DECOMP_OK);
      EXPECT_EQ(s.total_out, c.size);
      out += plain;
    }
    return out;
  }
  void startServer() {
    // Writing to a connection the client has closed would otherwise raise SIGPIPE and end the
    // whole test process.
    signal(SIGPIPE, SIG_IGN);
    ServerOptions o;
    o.root = game.path();
    // Port 0 lets the system choose a free port, so the real number is asked for only after init.
    o.port = 0;
    o.threads = 2;
    o.releaseDir = rel.path();
    server = std::make_unique<UpdateServer>(o, [](const std::string&) {});
    ASSERT_FALSE(server->init());
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }

  TempDir game, keys, rel;
  std::unique_ptr<UpdateServer> server;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(ReleaseStoreTest, BigFilesComeBackExactlyAndAChangeReusesMostChunks) {
  // The sizes sit around the limit for chunking: 8388608 bytes are split, 8388607 are kept whole,
  // and the 9 MiB of noise is well above.
  const std::string noise = noiseBytes(size_t{9} << 20, 11);
  const std::string text = textBytes(size_t{8} << 20);
  writeFile(game / "data/noise.pak", noise);
  writeFile(game / "data/text.pak", text);
  writeFile(game / "readme.txt", textBytes((size_t{8} << 20) - 1));  // one byte short: whole
  ASSERT_EQ(make(1), 0);
  Manifest m = manifest();
  EXPECT_EQ(m.stores, std::vector<std::string>{"store/"});
  ASSERT_EQ(m.files.size(), 3u);
  for (const release::ManifestFile& f : m.files) {
    if (f.path == "readme.txt") {
      EXPECT_FALSE(f.index);
      continue;
    }
    ASSERT_TRUE(f.index) << f.path;
    ChunkIndex idx = index(f);
    EXPECT_EQ(idx.size, f.size);
    EXPECT_EQ(idx.sha256, f.sha256);
    // Comparing inside EXPECT_TRUE keeps megabytes of content out of the message when it fails.
    EXPECT_TRUE(reassemble(idx) == (f.path == "data/noise.pak" ? noise : text)) << f.path;
    size_t compressed = 0;
    for (const release::ChunkRef& c : idx.chunks) compressed += c.stored != 0;
    // Text shrinks, noise does not.
    EXPECT_EQ(compressed, f.path == "data/text.pak" ? idx.chunks.size() : 0u) << f.path;
  }
  EXPECT_EQ(verify(true).first, 0);

  // A few bytes changed in the middle: a chunk or two is new.
  std::set<std::string> before = filesUnder(rel / "store", "chunks");
  std::string changed = noise;
  // The two changed bytes are 100 apart, so they touch one chunk or two neighbours.
  changed[size_t{4} << 20] ^= 1;
  changed[(size_t{4} << 20) + 100] ^= 1;
  writeFile(game / "data/noise.pak", changed);
  ASSERT_EQ(make(2, {"https://cdn.example.com/ostrel/store/", "store/"}), 0);
  m = manifest();
  EXPECT_EQ(m.stores.size(), 2u);
  std::set<std::string> after = filesUnder(rel / "store", "chunks");
  size_t added = 0;
  // Chunk paths come from content hashes, so an unchanged chunk keeps its path and just the new
  // ones are counted. Release 1 is still within the last three, so none of its chunks has been
  // removed.
  for (const std::string& p : after) added += !before.count(p);
  EXPECT_GE(added, 1u);
  EXPECT_LE(added, 2u);
  EXPECT_TRUE(reassemble(index(m.files[0])) == changed);
  EXPECT_EQ(verify(true).first, 0);
}

TEST_F(ReleaseStoreTest, CleanUpKeepsExactlyWhatTheLastThreeReleasesNeed) {
  // Each release: a shared first half and a half of its own.
  const std::string shared = noiseBytes(size_t{4} << 20, 20);
  // Six slots let the serial serve as the index; slots 0 and 5 stay empty.
  std::vector<std::set<std::string>> chunksOf(6);
  // Opens the index files in the store, so it has to run right after the make of that release,
  // before a later clean-up can remove them.
  auto needs = [&](const Manifest& m) {
    std::set<std::string> paths;
    for (const release::ManifestFile& f : m.files) {
      paths.insert(release::chunkIndexPath(*f.index));
      for (const release::ChunkRef& c : index(f).chunks) paths.insert(release::chunkPath(c));
    }
    return paths;
  };
  for (uint64_t serial = 1; serial <= 4; serial++) {
    // The two parts come to 8400953 bytes, just over the 8388608 from which a file gets an index.
    // The seeds 21 to 24 differ from the shared half's 20, so each release has a second half of
    // its own.
    writeFile(game / "big.pak", shared + noiseBytes((size_t{4} << 20) + 12345, 20 + serial));
    if (serial == 4) {
      // Leftovers of failed runs: a record never published, a temporary file.
      writeFile(rel / "store/releases/9.json", "{\"serial\":9,\"indexes\":[]}\n");
      writeFile(rel / "store/chunks/00/leftover.tmp", "x");
    }
    ASSERT_EQ(make(serial), 0) << serial;
    chunksOf[serial] = needs(manifest());
  }
  std::set<std::string> want;
  for (uint64_t s : {2, 3, 4}) want.insert(chunksOf[s].begin(), chunksOf[s].end());
  std::set<std::string> have = filesUnder(rel / "store", "chunks");
  for (const std::string& p : filesUnder(rel / "store", "index")) have.insert(p);
  // Equality works both ways: a needed file that was removed fails it, and so does anything left
  // over, such as the temporary file above.
  EXPECT_EQ(have, want);
  // Release 1's own chunks are gone, the shared ones stayed.
  size_t gone = 0;
  for (const std::string& p : chunksOf[1]) gone += !have.count(p);
  EXPECT_GT(gone, 10u);
  EXPECT_EQ(filesUnder(rel / "store", "releases"),
            (std::set<std::string>{"releases/2.json", "releases/3.json", "releases/4.json"}));

  // A kept release whose record cannot be read: nothing is removed.
  writeFile(rel / "store/releases/3.json", "not json");
  // With release 5 made, the last three are 3, 4 and 5, so release 2's own chunks would normally
  // go. They must stay, because what release 3 needs can no longer be told.
  writeFile(game / "big.pak", noiseBytes(size_t{9} << 20, 99));
  ASSERT_EQ(make(5), 0);
  std::set<std::string> still = filesUnder(rel / "store", "chunks");
  for (const std::string& p : chunksOf[2]) {
    // The set holds index paths as well, while still lists chunks alone.
    if (p.rfind("chunks/", 0) == 0) {
      EXPECT_TRUE(still.count(p)) << p;
    }
  }
}

TEST_F(ReleaseStoreTest, VerifyFindsAMissingOrBrokenChunk) {
  writeFile(game / "big.pak", noiseBytes(size_t{9} << 20, 30));
  ASSERT_EQ(make(1), 0);
  ChunkIndex idx = index(manifest().files[0]);
  std::string first = rel / ("store/" + release::chunkPath(idx.chunks[0]));
  std::string good = readFile(first);
  // Same size, other content: only reading it finds out.
  std::string flipped = good;
  flipped[100] ^= 1;
  writeFile(first, flipped);
  // Without the full check, verify looks at presence and size, so it passes here and fails below
  // once the chunk is one byte short.
  EXPECT_EQ(verify(false).first, 0);
  auto [rc, err] = verify(true);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find("differs"), std::string::npos) << err;
  writeFile(first, good.substr(1));
  EXPECT_EQ(verify(false).first, 1);
  std::remove(first.c_str());
  std::tie(rc, err) = verify(false);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find("is missing"), std::string::npos) << err;
  // A store that is absent altogether is accepted by the quick check, unlike a store with one
  // chunk gone; the full check refuses both.
  fs::remove_all(rel / "store");
  EXPECT_EQ(verify(false).first, 0);  // the store may be served from elsewhere
  EXPECT_EQ(verify(true).first, 1);
}

TEST_F(ReleaseStoreTest, ServerServesTheStoreReadOnlyAndNothingElse) {
  writeFile(game / "big.pak", textBytes(size_t{9} << 20));
  writeFile(game / "small.txt", "small");
  ASSERT_EQ(make(1), 0);
  // The test relies on big.pak coming before small.txt in the manifest, as just the big file has
  // an index.
  const release::ManifestFile big = manifest().files[0];
  ChunkIndex idx = index(big);
  startServer();

  std::string indexUrl = "/download/store/" + release::chunkIndexPath(*big.index);
  auto got = client->Get(indexUrl);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200);
  EXPECT_EQ(got->body, readFile(rel / ("store/" + release::chunkIndexPath(*big.index))));
  // The URL contains the hash of the content, so what it names can never change and may be cached
  // for good. The same hash in quotes is the ETag.
  EXPECT_EQ(got->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(got->get_header_value("Content-Type"), "application/json");
  std::string tag = got->get_header_value("ETag");
  EXPECT_EQ(tag, "\"" + release::toHex(*big.index) + "\"");
  auto again = client->Get(indexUrl, {{"If-None-Match", tag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  std::string chunkRel = release::chunkPath(idx.chunks[0]);
  auto chunk = client->Get("/download/store/" + chunkRel);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->status, 200);
  EXPECT_TRUE(chunk->body == readFile(rel / ("store/" + chunkRel)));
  EXPECT_EQ(chunk->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(client->Head("/download/store/" + chunkRel)->status, 200);
  EXPECT_EQ(client->Post("/download/store/" + chunkRel, "", "text/plain")->status, 405);

  // A link inside the store is not followed, even under a valid name.
  std::string hex = release::toHex(*release::sha256("link"));
  fs::create_directories(rel / ("store/chunks/" + hex.substr(0, 2)));
  fs::create_symlink(game / "small.txt", rel / ("store/chunks/" + hex.substr(0, 2) + "/" + hex));
  std::string valid = chunkRel;  // chunks/xx/<hex>[.z]
  // "chunks/" and "xx/" take 10 characters; the 64 hex digits follow, and a ".z" ending is left
  // off.
  std::string vhex = valid.substr(10, 64);
  std::string upper = vhex;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // Picked by the first digit so that it never equals the hash's real folder: a hash starting with
  // 0 gets "11", any other gets "00".
  const char* wrongDir = vhex[0] == '0' ? "11" : "00";
  // The paths cover folders and files outside the two served kinds, ways of climbing out with
  // "..", and near misses of a real chunk's name. The last one asks for the form that is not kept:
  // the plain name if the chunk is compressed, the ".z" name if it is not.
  for (const std::string& path : {
           std::string("/download/store/"),
           std::string("/download/store/releases/1.json"),
           std::string("/download/store/../manifest.json"),
           std::string("/download/store/chunks/../../manifest.json"),
           std::string("/download/store/%2e%2e/manifest.json"),
           std::string("/download/store/chunks/") + vhex.substr(0, 2) + "/" + upper,
           std::string("/download/store/chunks/") + wrongDir + "/" + vhex,
           std::string("/download/store/chunks/") + vhex.substr(0, 2) + "/" + vhex + ".json",
           std::string("/download/store/chunks/") + vhex.substr(0, 2) + "/" + vhex + ".tmp",
           std::string("/download/store/chunks/") + vhex.substr(0, 2) + "/" + vhex.substr(1),
           std::string("/download/store/index/") + vhex.substr(0, 2) + "/" + vhex,
           std::string("/download/store//chunks/") + vhex.substr(0, 2) + "/" + vhex,
           std::string("/download/store/chunks/") + hex.substr(0, 2) + "/" + hex,
           std::string("/download/store/chunks/") + vhex.substr(0, 2) + "/" +
               (idx.chunks[0].stored ? vhex : vhex + ".z"),
       }) {
    auto answer = client->Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
  }
}

}  // namespace
}  // namespace vorn::server
