// A big file's chunk index (written the same every time, read back whatever
// its layout, refused when it breaks the rules), the store's paths, and the
// manifest's index and stores fields through both of its readers.
#include "core/release/chunk_index.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/json.h"
#include "core/release/chunker.h"
#include "core/release/manifest.h"

namespace vorn::release {
namespace {

Sha256Digest digestOf(const std::string& s) { return *sha256(s); }

ChunkIndex sample() {
  ChunkIndex index;
  index.sha256 = digestOf("file");
  index.chunks = {{262144, 0x12345678, digestOf("a"), 0},
                  {uint32_t(kChunkMax), 4294967295u, digestOf("b"), 120000},
                  {1, 0, digestOf("c"), 0}};
  for (const ChunkRef& c : index.chunks) index.size += c.size;
  return index;
}

TEST(ChunkIndex, RoundTripIsExactAndDeterministic) {
  ChunkIndex index = sample();
  auto text = writeChunkIndex(index);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*writeChunkIndex(index), *text);
  EXPECT_TRUE(isValidJson(*text));
  auto back = parseChunkIndex(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, index);
  // "stored" only for the compressed chunk.
  EXPECT_EQ(text->find("\"stored\""), text->rfind("\"stored\""));

  // Another layout and keys this reader does not know read the same.
  Json doc = Json::parse(*text);
  doc["note"] = Json::object({{"deep", Json::array({1, 2})}});
  doc["chunks"][1]["future"] = "x";
  auto relaid = parseChunkIndex(doc.dump(2));
  ASSERT_TRUE(relaid) << relaid.error().text();
  EXPECT_EQ(*relaid, index);

  // An empty file has no chunks.
  ChunkIndex empty;
  empty.sha256 = digestOf("");
  EXPECT_EQ(*parseChunkIndex(*writeChunkIndex(empty)), empty);
}

TEST(ChunkIndex, BadDocumentsAreRefused) {
  const std::string good = *writeChunkIndex(sample());
  auto edit = [&](std::function<void(Json&)> change) {
    Json d = Json::parse(good);
    change(d);
    return d.dump();
  };
  auto chunk = [](size_t i, const char* key, Json v) {
    return [=](Json& d) { d["chunks"][i][key] = v; };
  };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"array", "[]"},
      {"trailing text", good + "x"},
      {"format 2", edit([](Json& d) { d["format"] = 2; })},
      {"no format", edit([](Json& d) { d.erase("format"); })},
      {"no chunks", edit([](Json& d) { d.erase("chunks"); })},
      {"no sha256", edit([](Json& d) { d.erase("sha256"); })},
      {"chunks not an array", edit([](Json& d) { d["chunks"] = Json::object(); })},
      {"duplicate key", "{\"format\":1,\"format\":1}"},
      {"size off by one", edit([](Json& d) { d["size"] = d["size"].get<uint64_t>() + 1; })},
      {"negative size", edit([](Json& d) { d["size"] = -1; })},
      {"chunk of 0 bytes", edit(chunk(2, "size", 0))},
      {"chunk over the max", edit(chunk(0, "size", kChunkMax + 1))},
      {"stored as large as the chunk", edit(chunk(0, "stored", 262144))},
      {"crc32 too large", edit(chunk(0, "crc32", 4294967296ull))},
      {"chunk without crc32", edit([](Json& d) { d["chunks"][0].erase("crc32"); })},
      {"chunk without sha256", edit([](Json& d) { d["chunks"][0].erase("sha256"); })},
      {"short sha256", edit(chunk(0, "sha256", "abcd"))},
      {"chunk twice its key", "{\"format\":1,\"size\":1,\"sha256\":\"" + std::string(64, '0') +
                                  "\",\"chunks\":[{\"size\":1,\"size\":1}]}"},
      {"too deep", "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}"},
  };
  for (const Case& c : cases) EXPECT_FALSE(parseChunkIndex(c.text)) << c.name;
  // The writer holds the same rules.
  ChunkIndex wrong = sample();
  wrong.size--;
  EXPECT_FALSE(writeChunkIndex(wrong));
  wrong = sample();
  wrong.chunks[0].stored = wrong.chunks[0].size;
  EXPECT_FALSE(writeChunkIndex(wrong));
}

TEST(ChunkIndex, StorePaths) {
  ChunkRef c{100, 1, *sha256FromHex(std::string(2, 'a') + std::string(62, '0')), 0};
  std::string hex = "aa" + std::string(62, '0');
  EXPECT_EQ(chunkPath(c), "chunks/aa/" + hex);
  c.stored = 50;
  EXPECT_EQ(chunkPath(c), "chunks/aa/" + hex + ".z");
  EXPECT_EQ(chunkIndexPath(c.sha256), "index/aa/" + hex + ".json");
}

TEST(ChunkIndex, ManifestCarriesIndexAndStoresThroughBothReaders) {
  Manifest m;
  m.product = "ostrel";
  m.serial = 3;
  m.created = 1767225600;
  m.expires = 1769817600;
  ManifestFile big{"data/big.pak", uint64_t(512) << 20, 7, digestOf("big"), false, 0,
                   digestOf("index")};
  ManifestFile small{"readme.txt", 5, 9, digestOf("small"), true, 0, std::nullopt};
  m.files = {big, small};
  m.stores = {"https://cdn.example.com/ostrel/store/", "store/"};
  auto text = writeManifest(m);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_NE(text->find("\"index\":\"" + toHex(digestOf("index")) + "\""), std::string::npos);
  // The writer's own layout goes through the fast reader, any other layout
  // through the general one: both must read the same manifest.
  auto canonical = parseManifest(*text);
  auto general = parseManifest(Json::parse(*text).dump(1));
  ASSERT_TRUE(canonical && general);
  EXPECT_EQ(*canonical, m);
  EXPECT_EQ(*general, m);

  // Without stores the key is left out, and both readers see none.
  Manifest none = m;
  none.stores.clear();
  std::string noneText = *writeManifest(none);
  EXPECT_EQ(noneText.find("stores"), std::string::npos);
  EXPECT_EQ(*parseManifest(noneText), none);
  EXPECT_EQ(*parseManifest(Json::parse(noneText).dump(1)), none);

  // Bad stores and indexes are refused by both readers and by the writer.
  auto withStores = [&](Json stores) {
    Json d = Json::parse(*text);
    d["stores"] = stores;
    return d;
  };
  Json tooMany = Json::array();
  for (size_t i = 0; i <= kMaxStores; i++) tooMany.push_back("s" + std::to_string(i) + "/");
  Json badIndex = Json::parse(*text);
  badIndex["files"][0]["index"] = "xyz";
  for (const Json& d : {withStores(Json::array({"no-slash"})),
                        withStores(Json::array({"with space/"})), withStores(Json::array({1})),
                        withStores(tooMany), badIndex}) {
    EXPECT_FALSE(parseManifest(d.dump())) << d.dump();
    EXPECT_FALSE(parseManifest(d.dump(1))) << d.dump(1);
  }
  Manifest bad = m;
  bad.stores = {"store"};
  EXPECT_FALSE(writeManifest(bad));
}

}  // namespace
}  // namespace vorn::release
