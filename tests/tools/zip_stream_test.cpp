// Archives from the streaming writer are checked by two independent readers,
// Info-ZIP's unzip and Python's zipfile, and unpacked back to the same bytes.
#include "vorn-server/zip_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/update/crc32.h"
#include "core/update/install.h"
#include "tools/server_fixture.h"
#include "vorn-server/compressed_cache.h"

namespace vorn::server {
namespace {

using namespace vorn::server::testing;

ZipItem itemFor(const TempDir& root, const std::string& name, bool deflate) {
  std::string data = readFile(root / name);
  ZipItem it;
  it.name = name;
  it.size = data.size();
  it.crc = crc32Update(0, data.data(), data.size());
  it.deflate = deflate;
  it.mtime = 1700000000;
  return it;
}

struct Written {
  Error err;
  uint64_t size = 0;
};

Written writeTo(const std::string& path, const std::string& root, const std::vector<ZipItem>& items,
                const ZipOptions& opt, CompressedCache& cache) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Written w;
  w.err = writeZip(
      root, items,
      [&](const char* d, size_t n) {
        out.write(d, std::streamsize(n));
        w.size += n;
        return bool(out);
      },
      opt, cache);
  return w;
}

bool readersAccept(const std::string& zip) {
  return run("unzip -tq '" + zip + "'") == 0 && run("python3 -m zipfile -t '" + zip + "'") == 0;
}

class ZipStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(root / "readme.txt", textBytes(300000));
    writeFile(root / "media/noise.ogg", noiseBytes(700000));
    writeFile(root / "data/empty.bin", "");
    writeFile(root / "data/ข้อความ.txt", textBytes(5000));
    writeFile(root / "data/tiny.dat", "x");
    items = {itemFor(root, "readme.txt", true), itemFor(root, "media/noise.ogg", false),
             itemFor(root, "data/empty.bin", false), itemFor(root, "data/ข้อความ.txt", true),
             itemFor(root, "data/tiny.dat", false)};
  }
  TempDir root, scratch;
  std::vector<ZipItem> items;
};

TEST_F(ZipStreamTest, ReadersAcceptAndUnpackTheSameBytesWithAndWithoutZip64) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "zip64 forced" : "plain");
    CompressedCache cache(scratch / (force ? "cache64" : "cache"), 1 << 20);
    ASSERT_FALSE(cache.init());
    ZipOptions opt;
    opt.forceZip64 = force;
    std::string zip = scratch / (force ? "z64.zip" : "plain.zip");
    // Unknown compressed sizes: no length can be promised yet.
    EXPECT_FALSE(zipLength(items, cache, force));
    Written w = writeTo(zip, root.path(), items, opt, cache);
    ASSERT_FALSE(w.err) << w.err.text();
    ASSERT_TRUE(readersAccept(zip));
    const std::string cold = readFile(zip);
    std::string out = scratch / (force ? "out64" : "out");
    ASSERT_EQ(run("unzip -q '" + zip + "' -d '" + out + "'"), 0);
    // And the launcher's own installer, which is what reads these in the field.
    std::string installed = out + "-launcher";
    fs::create_directories(installed);
    Error ie = extract(Context::background(), zip, installed, "[1/1]", [](const Status&) {});
    ASSERT_FALSE(ie) << ie.text();
    for (const ZipItem& it : items) {
      EXPECT_EQ(readFile(out + "/" + it.name), readFile(root / it.name)) << it.name;
      EXPECT_EQ(readFile(installed + "/" + it.name), readFile(root / it.name)) << it.name;
    }
    // The stored entry stays stored; the text shrank.
    EXPECT_LT(w.size, 700000u + 300000u);

    // Once compressed, every size is known and the promised length is exact;
    // a warm cache, in memory or only on disk, gives the very same bytes and
    // compresses nothing again.
    auto len = zipLength(items, cache, force);
    ASSERT_TRUE(len);
    EXPECT_EQ(*len, w.size);
    EXPECT_EQ(cache.compressions(), 2u);
    Written again = writeTo(zip, root.path(), items, opt, cache);
    ASSERT_FALSE(again.err) << again.err.text();
    EXPECT_EQ(readFile(zip), cold);
    CompressedCache diskOnly(cache.dir(), 0);  // as after a restart
    ASSERT_FALSE(diskOnly.init());
    ASSERT_TRUE(zipLength(items, diskOnly, force));
    Written restarted = writeTo(zip, root.path(), items, opt, diskOnly);
    ASSERT_FALSE(restarted.err) << restarted.err.text();
    EXPECT_EQ(readFile(zip), cold);
    EXPECT_EQ(cache.compressions() + diskOnly.compressions(), 2u);
  }
}

TEST_F(ZipStreamTest, MoreThan65535EntriesUseZip64End) {
  std::vector<ZipItem> many(70000, items[4]);  // one small file, listed many times
  CompressedCache cache;
  std::string zip = scratch / "many.zip";
  Written w = writeTo(zip, root.path(), many, {}, cache);
  ASSERT_FALSE(w.err) << w.err.text();
  EXPECT_EQ(*zipLength(many, cache), w.size);
  EXPECT_EQ(run("unzip -tq '" + zip + "'"), 0);
  // Python's full test takes long for this many entries; its reading of the
  // zip64 end records is what matters here.
  EXPECT_EQ(run("python3 -c \"import zipfile,sys; z = zipfile.ZipFile(sys.argv[1]); "
                "assert len(z.infolist()) == 70000 and z.read(z.infolist()[-1]) == b'x'\" '" +
                zip + "'"),
            0);
}

TEST_F(ZipStreamTest, FileChangedSinceListingIsNeverSentWhole) {
  // Same size, other content; then a size change; then a link swapped in that leaves the root.
  TempDir outside;
  writeFile(outside / "secret.txt", "secret");
  struct Case {
    const char* what;
    std::function<void()> change;
    size_t index;
  } cases[] = {
      {"content", [&] { writeFile(root / "readme.txt", textBytes(299999) + "!"); }, 0},
      {"size", [&] { writeFile(root / "media/noise.ogg", noiseBytes(10)); }, 1},
      {"link",
       [&] {
         fs::remove(root / "data/tiny.dat");
         fs::create_symlink(outside / "secret.txt", root / "data/tiny.dat");
       },
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto listed = items;
    c.change();
    std::string stale;
    ZipOptions opt;
    opt.onStale = [&](const std::string& n) { stale = n; };
    std::string zip = scratch / "stale.zip";
    CompressedCache cache;
    Written w = writeTo(zip, root.path(), listed, opt, cache);
    EXPECT_TRUE(w.err);
    EXPECT_EQ(stale, listed[c.index].name);
    EXPECT_EQ(readFile(zip).find("secret"), std::string::npos);
    EXPECT_NE(run("unzip -tq '" + zip + "'"), 0);
    fs::remove_all(root.path());
    fs::create_directories(root.path());
  }
}

TEST_F(ZipStreamTest, StopsWhenTheReceiverIsGone) {
  size_t calls = 0;
  CompressedCache cache;
  Error e = writeZip(
      root.path(), items, [&](const char*, size_t) { return ++calls < 2; }, {}, cache);
  EXPECT_TRUE(e);
  EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace vorn::server

namespace vorn::server {
namespace {

// The cheap guess from byte counts must agree with what deflating shows on
// the kinds of files a game holds, and the unclear middle still deflates.
TEST(WorthDeflating, GuessesLikeDeflateOnTypicalContent) {
  std::string text;
  for (int i = 0; text.size() < 65536; i++) text += "line " + std::to_string(i) + " of the log\n";
  std::string noise(65536, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = char(x);
  }
  // A block of noise repeated: every byte value equally common, yet it
  // deflates to a quarter.
  std::string repeated;
  while (repeated.size() < 65536) repeated += noise.substr(0, 1024);
  // Noise with one byte in four fixed: counts look half-random.
  std::string halfNoise = noise;
  for (size_t i = 0; i < halfNoise.size(); i += 2) halfNoise[i] = 'A';
  struct Case {
    const char* name;
    std::string data;
    bool worth;
  } cases[] = {
      {"text", text, true},
      {"zeros", std::string(65536, '\0'), true},
      {"noise", noise, false},
      {"repeated noise block", repeated, true},
      {"half noise", halfNoise, true},
      {"too short to matter", "abcabcabc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(worthDeflating(c.data.data(), c.data.size()), c.worth) << c.name;
}

}  // namespace
}  // namespace vorn::server
