// The record of signed releases between runs: the serial ratchet over a
// key's family, the keys learned through next_keys, and its file.
#include "core/update/release_ratchet.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/fs.h"
#include "core/release/minisign.h"
#include "core/update/signed_list.h"
#include "support/portable.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using release::PublicKey;

PublicKey newKey() { return release::generateSecretKey().value().publicKey(); }

TEST(ReleaseRatchet, RotationChainsAndFamilies) {
  const PublicKey k1 = newKey(), k2 = newKey(), k3 = newKey(), other = newKey();
  ReleaseRatchet r;
  EXPECT_EQ(r.trusted({k1}), std::vector<PublicKey>{k1});
  EXPECT_EQ(r.floor(k1), 0u);

  r.accept(k1, 1, {k2});  // release 1 names k2
  r.accept(k2, 5, {k3});  // release 5, signed by k2 alone, names k3
  EXPECT_EQ(r.trusted({k1}), (std::vector<PublicKey>{k1, k2, k3}));
  // Keys learned under another pin are not trusted without it.
  EXPECT_EQ(r.trusted({other}), std::vector<PublicKey>{other});
  // Release 1 of k1 can no longer be replayed, and k3 starts where k2 is.
  EXPECT_EQ(r.floor(k1), 5u);
  EXPECT_EQ(r.floor(k2), 5u);
  EXPECT_EQ(r.floor(k3), 5u);
  EXPECT_EQ(r.floor(other), 0u);

  // A lower serial never lowers the record; an old naming is not redone.
  r.accept(k1, 3, {k2});
  EXPECT_EQ(r.floor(k2), 5u);
  EXPECT_EQ(r.keys().size(), 3u);
  EXPECT_EQ(r.keys()[1].namedBy, k1);
}

TEST(ReleaseRatchet, FileRoundTripAndBrokenFiles) {
  const std::string dir = test::makeTempDir("vorn-ratchet");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/VornLauncher/releases.json";
  const PublicKey k1 = newKey(), k2 = newKey();

  auto empty = ReleaseRatchet::load(path);  // no file yet
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->keys().empty());

  ReleaseRatchet r;
  r.accept(k1, 7, {k2});
  ASSERT_FALSE(r.save(path));
  EXPECT_FALSE(fs::exists(fs::u8path(path + ".tmp")));
  auto back = ReleaseRatchet::load(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keys(), r.keys());
  EXPECT_EQ(ReleaseRatchet::decode(r.encode()).keys(), r.keys());

  const std::string key = release::publicKeyLine(k1);
  for (const std::string& text : std::vector<std::string>{
           std::string(""), std::string("{"), std::string("[]"),
           std::string("{\"format\":2,\"keys\":[]}"),
           "{\"format\":1,\"keys\":[{\"key\":\"" + key + "\",\"serial\":-1}]}",
           std::string("{\"format\":1,\"keys\":[{\"key\":\"RWnope\",\"serial\":1}]}"),
           "{\"format\":1,\"keys\":[{\"key\":\"" + key + "\",\"serial\":1,\"named_by\":3}]}",
           "{\"format\":1,\"keys\":[{\"key\":\"" + key + "\",\"serial\":1},{\"key\":\"" + key +
               "\",\"serial\":2}]}",
           std::string(20000, '[')}) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_TRUE(ReleaseRatchet::decode(text).keys().empty());
  }
  // A folder where the file should be is an error, not an empty record.
  fs::create_directories(fs::u8path(dir + "/taken/releases.json"));
  EXPECT_FALSE(ReleaseRatchet::load(dir + "/taken/releases.json"));
  fs::remove_all(fs::u8path(dir));
}

TEST(SignedList, ManifestBecomesTheGroupsOfCheck) {
  release::Manifest m;
  m.product = "ostrel";
  m.serial = 3;
  m.files = {{"Ostrel.exe", 10, 0x1234, {}, true, 0, {}},
             {"data/a.bin", 20, 0x5678, {}, false, 0, {}},
             {"music/b.ogg", 30, 0x9abc, {}, true, 1, {}}};
  auto groups = manifestGroups(m);
  ASSERT_TRUE(groups);
  FileList want{{{"Ostrel.exe", 10, 0x1234, "yes"}, {"data/a.bin", 20, 0x5678, "no"}},
                {{"music/b.ogg", 30, 0x9abc, "yes"}}};
  EXPECT_EQ(*groups, want);
  SignedFiles files = manifestFiles(m);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.at("data/a.bin").size, 20u);
  EXPECT_EQ(files.at("data/a.bin").crc32, 0x5678u);
}

}  // namespace
}  // namespace vorn
