// The compressed-form cache checks what it finds on disk: a damaged file is
// logged, deleted and made again, and packages never carry its bytes. When
// the cache folder cannot be written, files go out stored.
#include "vorn-server/compressed_cache.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "core/update/crc32.h"
#include "tools/server_fixture.h"
#include "vorn-server/zip_stream.h"

namespace vorn::server {
namespace {

using namespace vorn::server::testing;

// Gathers the cache's log lines into one string. The lock covers the appending alone; the tests
// read text directly, after the calls that log have returned.
struct Logged {
  std::mutex mu;
  std::string text;
  // The returned function keeps a pointer to this object, so a Logged must outlive the cache it is
  // given to; the tests declare it before the cache for that order.
  CompressedCache::Log fn() {
    return [this](const std::string& l) {
      std::lock_guard<std::mutex> lock(mu);
      text += l + "\n";
    };
  }
};

// Size and CRC come from a single read, so they agree with each other and with the file as it is
// now. The mtime is a fixed value, not the file's own, and deflate is on until the caller clears
// it.
ZipItem itemOf(const TempDir& root, const std::string& name) {
  std::string data = readFile(root / name);
  ZipItem it;
  it.name = name;
  it.size = data.size();
  it.crc = crc32Update(0, data.data(), data.size());
  it.deflate = true;
  it.mtime = 1700000000;
  return it;
}

std::vector<std::string> cacheFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().string());
  return out;
}

// Writes the package to a file and unpacks it; returns the unpacked folder.
std::string unpack(const TempDir& scratch, const std::string& root,
                   const std::vector<ZipItem>& items, CompressedCache& cache,
                   const std::string& name) {
  std::string zip = scratch / (name + ".zip");
  std::ofstream out(zip, std::ios::binary | std::ios::trunc);
  Error e = writeZip(
      root, items,
      [&](const char* d, size_t n) {
        out.write(d, std::streamsize(n));
        return bool(out);
      },
      {}, cache);
  // Closing flushes the stream's buffer; without it unzip could find the end of the archive
  // missing.
  out.close();
  EXPECT_FALSE(e) << e.text();
  std::string dir = scratch / name;
  // unzip checks the CRC of what it extracts and exits with a non-zero status on a mismatch, so 0
  // here covers the contents too.
  EXPECT_EQ(run("unzip -q '" + zip + "' -d '" + dir + "'"), 0);
  return dir;
}

TEST(CompressedCacheTest, DamagedFilesAreLoggedDeletedAndMadeAgain) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> damage;
  } cases[] = {
      {"truncated", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"trailer cut off", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 3); }},
      {"bit flipped in the data",
       [](const std::string& p) {
         // One bit changes and the length does not, so the size alone cannot give this damage
         // away.
         std::string d = readFile(p);
         d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x10);
         writeFile(p, d);
       }},
      {"wrong content CRC",
       [](const std::string& p) {
         std::string d = readFile(p);
         d[d.size() - 1] = static_cast<char>(d[d.size() - 1] ^ 0x01);
         writeFile(p, d);
       }},
      {"zero length", [](const std::string& p) { writeFile(p, ""); }},
      {"foreign file", [](const std::string& p) { writeFile(p, "PK\x03\x04 not ours at all"); }},
      {"older format",
       [](const std::string& p) {
         std::string d = readFile(p);
         writeFile(p, "vorn-server compressed 1\n" + d.substr(d.find('\n') + 1));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root, dir, scratch;
    writeFile(root / "data/a.txt", textBytes(400000));
    std::vector<ZipItem> items = {itemOf(root, "data/a.txt")};
    {
      // The inner scope ends this cache before its file is damaged, so the next one starts from
      // the folder alone.
      CompressedCache first(dir.path(), 0);
      ASSERT_FALSE(first.init());
      ASSERT_TRUE(first.obtain(root.path(), items[0]));
    }
    auto files = cacheFiles(dir.path());
    // files[0] is sure to be the form just made only if the folder holds exactly one file.
    ASSERT_EQ(files.size(), 1u);
    c.damage(files[0]);

    // A restart: the damaged file is found before its first use.
    Logged log;
    CompressedCache cache(dir.path(), 0, log.fn());
    ASSERT_FALSE(cache.init());
    // find gives nothing back for the damaged file and does not compress it again: the single
    // compression counted below comes from writing the package.
    EXPECT_EQ(cache.find(items[0]), nullptr);
    EXPECT_EQ(cache.damaged(), 1u);
    EXPECT_NE(log.text.find("is damaged"), std::string::npos) << log.text;
    EXPECT_TRUE(cacheFiles(dir.path()).empty());
    std::string out = unpack(scratch, root.path(), items, cache, "p");
    EXPECT_EQ(readFile(out + "/data/a.txt"), readFile(root / "data/a.txt"));
    EXPECT_EQ(cache.compressions(), 1u);

    // What was made again passes the check after the next restart.
    CompressedCache again(dir.path(), 0);
    ASSERT_NE(again.find(items[0]), nullptr);
    EXPECT_EQ(again.damaged(), 0u);
  }
}

// A cache folder that cannot take a file: a full file system (a small tmpfs,
// which needs root) or a read-only folder (which root ignores).
class UnwritableCacheTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnwritableCacheTest, FilesAreSentStoredAndTheLogSaysWhy) {
  TempDir root, scratch, dir;
  writeFile(root / "a.txt", textBytes(300000));
  writeFile(root / "b/c.txt", textBytes(200000) + "tail");
  writeFile(root / "d.ogg", noiseBytes(50000));
  std::string mode = GetParam();
  bool mounted = false;
  // One case needs root and the other an ordinary user, so a single run skips one of them. The
  // skips come before the folder is changed and leave nothing to undo.
  if (mode == "full") {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    mounted = true;
    // Filled to the last block.
    std::ofstream fill(dir / "filler", std::ios::binary);
    // The loop ends at the first failed write: 64k has room for at most 16 blocks of 4096 bytes.
    // The filler stays in the folder, so the space remains taken.
    std::string block(4096, 'x');
    while (fill.write(block.data(), std::streamsize(block.size()))) {
    }
  } else {
    if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only folders";
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  {
    Logged log;
    CompressedCache cache(dir.path(), 1 << 20, log.fn());
    std::vector<ZipItem> items = {itemOf(root, "a.txt"), itemOf(root, "b/c.txt"),
                                  itemOf(root, "d.ogg")};
    // This file is asked for stored from the start, so the package mixes it with two that fall
    // back to stored.
    items[2].deflate = false;
    std::string out = unpack(scratch, root.path(), items, cache, "p");
    for (const char* n : {"a.txt", "b/c.txt", "d.ogg"})
      EXPECT_EQ(readFile(out + "/" + n), readFile(root / n)) << n;
    // The same request again is served at once, without another attempt.
    EXPECT_TRUE(zipLength(items, cache).has_value());
    // The status of a pipeline is that of its last command: grep gives 1 when no line contains
    // Defl, the mark unzip -v puts on deflated entries. The / of TempDir binds tighter than +, so
    // the path is built first.
    EXPECT_EQ(run("unzip -v '" + scratch / "p.zip" + "' | grep -q Defl"), 1);  // all stored
    EXPECT_NE(log.text.find("cannot keep compressed forms"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find(mode == "full" ? "No space left" : "Permission denied"),
              std::string::npos)
        << log.text;
    EXPECT_EQ(log.text.find("changed"), std::string::npos) << log.text;
    EXPECT_EQ(cache.compressions(), 0u);
  }
  // The mount has to go before TempDir removes the folder, since a mount point cannot be deleted.
  // The permissions are set after it and so reach the folder underneath.
  if (mounted) umount2(dir.path().c_str(), MNT_DETACH);
  fs::permissions(dir.path(), fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableCacheTest, ::testing::Values("full", "read-only"));

}  // namespace
}  // namespace vorn::server
