// The installer's checks of a package against the request that asked for it:
// unrequested entries, content that is not what the record says, and for a
// signed release sizes, SHA-256 digests and missing files. A refused package
// leaves the game folder as it was.
#include "core/update/install_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/release/sha256.h"
#include "core/update/crc32.h"
#include "core/update/install.h"
#include "support/portable.h"
#include "support/zip_writer.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::ZipWriter;

// Builds small zip packages, derives a request from name and content pairs, and checks whether
// extraction under an InstallCheck installs or refuses them. The table test drives everything
// through run(), which saves the package, turns the request into records and, for a signed run,
// expected sizes and digests, then calls forRequest and extract. The other two tests call those
// directly, because they need a digest or a signed list that the table cannot express. fresh() has
// to come before each install, since a successful one changes the game folder, and snapshot()
// before and after shows whether a refusal left anything behind.
uint32_t crcOf(const std::string& s) { return crc32Update(0, s.data(), s.size()); }

// Every file under dir with its content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(fs::u8path(dir))) {
    std::string rel = test::utf8Path(fs::relative(e.path(), fs::u8path(dir)));
    if (e.is_directory()) {
      // Folders get a key of their own with a trailing slash, so an empty folder left by a refused
      // package also shows up as a difference. A fresh game folder gives "Ostrel.exe", "data/" and
      // "data/a.bin".
      out[rel + "/"] = "";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    // An empty file makes this insertion set the stream's failbit, but ss.str() still returns an
    // empty string, so the file is recorded all the same.
    ss << in.rdbuf();
    out[rel] = ss.str();
  }
  return out;
}

// Built with positional initialisers: leaving out the third value keeps the checksum ZipWriter
// computed, while an explicit 0 is patched into the archive.
struct Entry {
  std::string name;
  std::string data;                  // ignored for a folder ("x/")
  // 0xFFFFFFFF serves as the "do not patch" mark, so a case cannot ask for that value as a
  // checksum. 0 cannot be the mark because it has a meaning of its own: extract does not compare
  // an archive checksum of 0.
  uint32_t archiveCrc = 0xFFFFFFFF;  // other than the content's: patched in
};

struct Case {
  const char* what;
  bool signedRun;
  std::vector<Entry> package;
  // Requested records: name, content they describe. The signed release
  // states that content's size and SHA-256 unless a lie is given.
  std::vector<std::pair<std::string, std::string>> requested;
  // Has an effect only when signedRun is true, and must match the name exactly as spelled in
  // requested.
  std::string signedContentOf;  // a record whose signed digest describes other content
  std::string error;            // expected part of the error; empty: installed
};

class InstallCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override { fs::remove_all(fs::u8path(root)); }

  // A new game folder with two old files.
  void fresh() {
    // root is empty only on the call from SetUp; later calls first delete the previous case's
    // folder, package included.
    if (!root.empty()) fs::remove_all(fs::u8path(root));
    root = test::makeTempDir("vorn-install-check");
    ASSERT_FALSE(root.empty());
    game = root + "/game";
    // The package lies beside the game folder, not in it, so snapshot(game) never lists it.
    pkg = root + "/GameUpdate.zip";
    fs::create_directories(fs::u8path(game) / "data");
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // anything reads it.
    std::ofstream(fs::u8path(game) / "Ostrel.exe", std::ios::binary) << "old game";
    std::ofstream(fs::u8path(game) / "data/a.bin", std::ios::binary) << "old a";
  }

  Error run(const Case& c) {
    ZipWriter zip;
    for (const Entry& e : c.package) zip.add(e.name, e.data);
    std::string bytes = zip.bytes();
    for (const Entry& e : c.package)
      if (e.archiveCrc != 0xFFFFFFFF)
        ZipWriter::patch(bytes, e.name, ZipWriter::Patch::crcOf(e.archiveCrc));
    // An ASSERT macro needs a function returning void, so a failed save is only recorded here and
    // the run goes on.
    EXPECT_TRUE(ZipWriter::save(bytes, fs::u8path(pkg)));

    std::vector<FileMetadata> records;
    std::unordered_map<std::string, ExpectedFile> signedFiles;
    for (const auto& [name, content] : c.requested) {
      records.push_back(
          FileMetadata{name, static_cast<int64_t>(content.size()), crcOf(content), "yes"});
      std::string described = content;
      // Flips the lowest bit of the first byte: "new a" becomes "oew a", still 5 bytes. The record
      // named here must have content, as an empty string has no byte to change.
      if (name == c.signedContentOf) described[0] ^= 1;  // same size, other bytes
      // The checksum is taken from the real content and only the digest from the altered one, so
      // size and CRC-32 agree with the package and SHA-256 alone can refuse it.
      signedFiles[name] =
          ExpectedFile{name, crcOf(content), described.size(), release::sha256(described).value()};
    }
    // A null map selects the unsigned rules. The map and the check are locals that live until
    // extract has returned.
    auto check = InstallCheck::forRequest(game, records, c.signedRun ? &signedFiles : nullptr);
    // A request refused before extraction comes back the same way as a refused package, so a
    // case's expected text may match either.
    if (!check) return check.error();
    return extract(Context::background(), pkg, game, "[1/1]", nullptr, &*check);
  }

  std::string root, game, pkg;
};

TEST_F(InstallCheckTest, PackageMustHoldWhatWasRequested) {
  const std::string game1 = "new game", a = "new a";
  // Lengths matter in the signed cases. "new game" and "evilgame" both have 8 bytes, so the size
  // check passes and the digest has to refuse; "new game!" has 9 and fails on size. With an
  // archive CRC of 0 the archive's own checksum cannot catch the change.
  const Case cases[] = {
      {"exact package",
       false,
       {{"Ostrel.exe", game1}, {"data/a.bin", a}},
       {{"Ostrel.exe", game1}, {"data/a.bin", a}},
       "",
       ""},
      {"folder entries are allowed",
       false,
       {{"data/", ""}, {"extra/", ""}, {"Ostrel.exe", game1}},
       {{"Ostrel.exe", game1}},
       "",
       ""},
      {"a request spelled with backslashes",
       false,
       {{"data/a.bin", a}},
       {{"data\\a.bin", a}},
       "",
       ""},
      {"requested but not sent, unsigned",
       false,
       {{"Ostrel.exe", game1}},
       {{"Ostrel.exe", game1}, {"data/a.bin", a}},
       "",
       ""},
      {"other content, archive CRC fixed up",
       false,
       {{"Ostrel.exe", "evil game"}},
       {{"Ostrel.exe", game1}},
       "",
       "file list says"},
      {"other content, archive CRC 0",
       false,
       {{"Ostrel.exe", "evil game", 0}},
       {{"Ostrel.exe", game1}},
       "",
       "file list says"},
      {"an unrequested file at the end",
       false,
       {{"Ostrel.exe", game1}, {"evil.dll", "MZ"}},
       {{"Ostrel.exe", game1}},
       "",
       "unrequested file \"evil.dll\""},
      {"an unrequested file under another spelling",
       false,
       {{"Ostrel.exe", game1}, {"./data/../b.dll", "MZ"}},
       {{"Ostrel.exe", game1}},
       "",
       "unrequested file"},
      {"signed: exact package",
       true,
       {{"data/", ""}, {"Ostrel.exe", game1}, {"data/a.bin", a}},
       {{"Ostrel.exe", game1}, {"data/a.bin", a}},
       "",
       ""},
      {"signed: requested but not sent",
       true,
       {{"Ostrel.exe", game1}},
       {{"Ostrel.exe", game1}, {"data/a.bin", a}},
       "",
       "requested file \"data/a.bin\" is missing"},
      {"signed: CRC-32 right, SHA-256 wrong",
       true,
       {{"data/a.bin", a}, {"Ostrel.exe", game1}},
       {{"Ostrel.exe", game1}, {"data/a.bin", a}},
       "data/a.bin",
       "SHA-256"},
      {"signed: size other than the release's",
       true,
       {{"Ostrel.exe", game1 + "!"}},
       {{"Ostrel.exe", game1}},
       "",
       "signed release says 8"},
      {"signed: a folder nobody asked for",
       true,
       {{"plugins/", ""}, {"Ostrel.exe", game1}},
       {{"Ostrel.exe", game1}},
       "",
       "unrequested folder \"plugins/\""},
      {"signed: other content, archive CRC 0",
       true,
       {{"Ostrel.exe", "evilgame", 0}},
       {{"Ostrel.exe", game1}},
       "",
       "SHA-256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // Must be taken after fresh() and before run(), or it would describe another case's folder.
    auto before = snapshot(game);
    Error e = run(c);
    if (c.error.empty()) {
      EXPECT_FALSE(e) << e.text();
    } else {
      ASSERT_TRUE(e);
      EXPECT_NE(e.text().find(c.error), std::string::npos) << e.text();
      // Stricter than extract without a check, which keeps the entries before a failure. Here a
      // valid "Ostrel.exe" ahead of "evil.dll" must not be installed either.
      EXPECT_EQ(snapshot(game), before);
    }
  }
}

// Same sizes, other bytes: only the signed digest tells them apart.
TEST_F(InstallCheckTest, SignedDigestDecidesWhereSizeAndChecksumAgree) {
  const std::string content = "new game";
  // 8 is the length of "new game"; size and checksum are right in both rounds, leaving the digest
  // as the only difference.
  std::vector<FileMetadata> records{{"Ostrel.exe", 8, crcOf(content), "yes"}};
  // The honest round shows that this very setup installs, so the refusal in the second round can
  // only come from the digest of "NEW GAME".
  for (bool honest : {true, false}) {
    SCOPED_TRACE(honest);
    fresh();
    ZipWriter zip;
    zip.add("Ostrel.exe", content);
    ASSERT_TRUE(ZipWriter::save(zip.bytes(), fs::u8path(pkg)));
    std::unordered_map<std::string, ExpectedFile> signedFiles{
        {"Ostrel.exe", ExpectedFile{"Ostrel.exe", crcOf(content), content.size(),
                                    release::sha256(honest ? content : "NEW GAME").value()}}};
    auto check = InstallCheck::forRequest(game, records, &signedFiles);
    ASSERT_TRUE(check);
    Error e = extract(Context::background(), pkg, game, "[1/1]", nullptr, &*check);
    if (honest) {
      EXPECT_FALSE(e) << e.text();
      EXPECT_EQ(snapshot(game)["Ostrel.exe"], content);
    } else {
      ASSERT_TRUE(e);
      EXPECT_NE(e.text().find("SHA-256"), std::string::npos) << e.text();
      // Indexing the returned map gives an empty string for a missing file, so a deleted game file
      // fails this comparison too.
      EXPECT_EQ(snapshot(game)["Ostrel.exe"], "old game");
      // Searches the whole relative path, so a temporary file left in a subfolder is found as
      // well.
      for (auto& [name, data] : snapshot(game)) EXPECT_EQ(name.find(".vorn-"), std::string::npos);
    }
  }
}

TEST_F(InstallCheckTest, RequestOutsideTheSignedReleaseIsRefused) {
  // An empty map is not the same as a null pointer: it stands for a signed release that lists no
  // files, so the signed rules apply and any requested name is outside it.
  std::unordered_map<std::string, ExpectedFile> signedFiles;
  auto check = InstallCheck::forRequest(game, {{"Ostrel.exe", 1, 0, "yes"}}, &signedFiles);
  // The refusal comes from forRequest itself, so no package is written and extract is not called.
  ASSERT_FALSE(check);
  EXPECT_NE(check.error().text().find("not in the signed release"), std::string::npos);
}

}  // namespace
}  // namespace vorn
