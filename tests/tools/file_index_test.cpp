// The scan behind the served list: a tree big enough that the walk hands
// files to hashing threads while it goes on, checked file by file.
#include "vorn-server/file_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/update/crc32.h"
#include "core/update/file_list.h"
#include "tools/server_fixture.h"

namespace vorn::server {
namespace {

using namespace vorn::server::testing;

struct Expected {
  std::string content;
  bool text = false;
};

class FileIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folders of many files, one with a subfolder among its files, files in
    // the root before and after the folders: more files than the hashing
    // threads are handed at once and than one block of the walk's storage.
    auto add = [&](const std::string& name, size_t size, bool text) {
      Expected e{text ? textBytes(size) : noiseBytes(size, uint32_t(files.size() + 1)), text};
      writeFile(root / name, e.content);
      files[name] = e;
    };
    add("a.dat", 3000, true);
    for (int d = 0; d < 6; d++)
      for (int f = 0; f < 110; f++) {
        char name[32];
        snprintf(name, sizeof name, "d%02d/f%03d.dat", d, f);
        add(name, size_t(f * 37 % 2000), f % 2 == 0);
      }
    add("d02/e/inner.dat", 500, true);
    add("z.dat", 700, false);
    writeFile(root / "d04/notes.log", "left out by the rules");
    auto r = GroupRules::parse(
        "[first]\n"
        "skip **/*.log\n"
        "no d03/**\n"
        "yes d01/**\n"
        "[rest]\n"
        "yes **\n");
    ASSERT_TRUE(r) << r.error().text();
    rules = *r;
  }

  std::unique_ptr<FileIndex> make() {
    auto index = std::make_unique<FileIndex>(root.path(), rules, [](const std::string&) {});
    EXPECT_FALSE(index->init());
    return index;
  }

  // Group 0 holds d01 and d03, group 1 the rest; in each, the walk's order,
  // which is the names' byte order here (no name has a byte below '/').
  std::vector<std::vector<std::string>> expectedGroups() const {
    std::vector<std::vector<std::string>> g(2);
    for (const auto& [name, e] : files)
      g[name.rfind("d01/", 0) == 0 || name.rfind("d03/", 0) == 0 ? 0 : 1].push_back(name);
    return g;  // std::map keeps them sorted
  }

  // Every file in its group and place, with its own size, CRC and
  // compressibility, findable by name, and the served body saying the same.
  void expectListOfTheFiles(const FileList& list) {
    auto groups = expectedGroups();
    ASSERT_EQ(list.files.size(), files.size());
    EXPECT_EQ(list.groups, 2u);
    size_t i = 0;
    for (size_t g = 0; g < groups.size(); g++)
      for (const std::string& name : groups[g]) {
        const IndexedFile& f = list.files[i++];
        const Expected& e = files.at(name);
        ASSERT_EQ(f.item.name, name);
        EXPECT_EQ(f.group, g) << name;
        EXPECT_EQ(f.repeat, name.rfind("d03/", 0) != 0) << name;
        EXPECT_EQ(f.item.size, e.content.size()) << name;
        EXPECT_EQ(f.item.crc, crc32Update(0, e.content.data(), e.content.size())) << name;
        // A few bytes of noise still look compressible to the sample check.
        if (e.content.size() >= 1000) {
          EXPECT_EQ(f.item.deflate, e.text) << name;
        }
        EXPECT_EQ(list.find(name), &f);
      }
    auto wire = parseFileList(list.json);
    ASSERT_TRUE(wire) << wire.error().text();
    ASSERT_EQ(wire->size(), 2u);
    i = 0;
    for (size_t g = 0; g < groups.size(); g++) {
      ASSERT_EQ((*wire)[g].size(), groups[g].size());
      for (const FileMetadata& m : (*wire)[g]) {
        const IndexedFile& f = list.files[i++];
        EXPECT_EQ(m.Name, f.item.name);
        EXPECT_EQ(uint64_t(m.Size), f.item.size);
        EXPECT_EQ(m.Hash, f.item.crc);
        EXPECT_EQ(m.Repeat, f.repeat ? "yes" : "no");
      }
    }
  }

  TempDir root;
  GroupRules rules = GroupRules::everything();
  std::map<std::string, Expected> files;
};

TEST_F(FileIndexTest, EveryFileLandsInItsPlaceWithItsOwnHash) {
  auto index = make();
  auto stats = index->scan(false);
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_EQ(stats->files, files.size());
  EXPECT_EQ(stats->hashed, files.size());
  EXPECT_EQ(stats->unmatched, 1u);
  EXPECT_FALSE(stats->retryNeeded);
  expectListOfTheFiles(*index->current());

  // Hashing all again (these files are too fresh to be reused anyway) gives
  // the same list, built anew.
  auto first = index->current();
  stats = index->scan(true);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->hashed, files.size());
  EXPECT_NE(index->current(), first);
  EXPECT_EQ(index->current()->json, first->json);
  EXPECT_EQ(index->current()->generation, first->generation + 1);
}

TEST_F(FileIndexTest, KeptEntriesAreReusedOnlyWhileTheFileStillMatches) {
  // Entries as a kept index from an earlier run states them, with a CRC
  // that shows where each file's hash came from.
  std::unordered_map<std::string, IndexedFile> kept;
  for (const auto& [name, e] : files) {
    struct stat st {};
    ASSERT_EQ(stat((root / name).c_str(), &st), 0);
    IndexedFile f;
    f.item.name = name;
    f.item.size = uint64_t(st.st_size);
    f.item.crc = 0x5EED;
    f.ino = st.st_ino;
    f.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    f.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    f.settled = true;
    kept[name] = f;
  }
  // One has another size on record, one was not settled when recorded.
  kept["d02/f050.dat"].item.size++;
  kept["d05/f100.dat"].settled = false;

  auto index = make();
  index->seed(kept);
  auto stats = index->scan(false);
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_EQ(stats->reused, files.size() - 2);
  EXPECT_EQ(stats->hashed, 2u);
  for (const IndexedFile& f : index->current()->files) {
    bool hashed = f.item.name == "d02/f050.dat" || f.item.name == "d05/f100.dat";
    const std::string& content = files.at(f.item.name).content;
    EXPECT_EQ(f.item.crc, hashed ? crc32Update(0, content.data(), content.size()) : 0x5EEDu)
        << f.item.name;
  }
}

TEST_F(FileIndexTest, CancelledScanKeepsTheServedList) {
  auto index = make();
  ASSERT_TRUE(index->scan(false));
  auto served = index->current();
  index->cancel();
  auto stats = index->scan(true);
  ASSERT_FALSE(stats);
  EXPECT_TRUE(stats.error().is(ErrorKind::canceled));
  EXPECT_EQ(index->current(), served);
}

}  // namespace
}  // namespace vorn::server
