#include "core/update/install.h"

#include <gtest/gtest.h>

#include "core/update/messages.h"
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/portable.h"
#include "support/zip_writer.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using test::ZipWriter;
using Z = ZipWriter;

// Bytes that do not compress, the same in every run.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() >> 24);
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::makeTempDir("vorn-install");
    ASSERT_FALSE(root.empty());
    game = root + "/game";
    pkg = root + "/GameUpdate.zip";
    fs::create_directories(fs::u8path(game));
  }
  void TearDown() override {
    // Read-only leftovers must not stop the clean-up.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(fs::u8path(root), ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(fs::u8path(root));
  }

  // The package: an archive as built, or its bytes after damage.
  void makeZip(const ZipWriter& zip) { makeZip(zip.bytes()); }
  void makeZip(const std::string& bytes) { ASSERT_TRUE(ZipWriter::save(bytes, fs::u8path(pkg))); }
  // Built, then changed with ZipWriter::patch.
  void makeZip(const ZipWriter& zip, const std::string& name, const ZipWriter::Patch& p) {
    std::string bytes = zip.bytes();
    ZipWriter::patch(bytes, name, p);
    makeZip(bytes);
  }

  void write(const std::string& name, const std::string& content) {
    fs::path p = fs::u8path(game) / fs::u8path(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read(const std::string& name) {
    std::ifstream in(fs::u8path(game) / fs::u8path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) { return fs::exists(fs::u8path(game) / fs::u8path(name)); }
  fs::path at(const std::string& name) { return fs::u8path(game) / fs::u8path(name); }
  // Temporary files left anywhere under the root.
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(fs::u8path(root))) {
      if (e.path().filename().string().rfind(".vorn-", 0) == 0)
        found.push_back(test::utf8Path(e.path()));
    }
    return found;
  }

  Error install() {
    statuses.clear();
    return extract(Context::background(), pkg, game, "[2/3]",
                   [this](const Status& s) { statuses.push_back(s); });
  }

  std::string root, game, pkg;
  std::vector<Status> statuses;
};

TEST_F(Install, WritesFilesAndDirectoriesOfEveryKind) {
  write("dup.txt", "old");
  std::string bytes256;
  for (int b = 0; b < 256; b++) bytes256 += static_cast<char>(b);
  makeZip(Z().add("dir/", "")
              .add("dir/a.txt", repeat("alpha", 1000))
              .add("stored.bin", repeat(bytes256, 2000), Z::kStored)
              .add("deep/er/path/c.txt", "c")
              .add({"dosdir", "", Z::kStored, Z::kMsDos, 0x10})
              .add({"unixdir", "", Z::kStored, Z::kUnix, 040755u << 16})
              .add("late/f.txt", "f")
              .add("late/", "")
              .add("empty.txt", "")
              .add("dup.txt", "first")
              .add("dup.txt", "second")
              .add("win\\style.txt", "w"));
  Error err = install();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(read("dir/a.txt"), [] {
    std::string s;
    for (int i = 0; i < 1000; i++) s += "alpha";
    return s;
  }());
  std::string stored;
  for (int i = 0; i < 2000; i++)
    for (int b = 0; b < 256; b++) stored += static_cast<char>(b);
  EXPECT_EQ(read("stored.bin"), stored);
  EXPECT_EQ(read("deep/er/path/c.txt"), "c");
  EXPECT_TRUE(fs::is_directory(at("dosdir")));
  EXPECT_TRUE(fs::is_directory(at("unixdir")));
  EXPECT_EQ(read("late/f.txt"), "f");
  EXPECT_TRUE(exists("empty.txt"));
  EXPECT_EQ(read("empty.txt"), "");
  EXPECT_EQ(read("dup.txt"), "second");  // the later one wins
  EXPECT_EQ(read("win/style.txt"), "w");
  EXPECT_EQ(fs::status(at("stored.bin")).permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(),
            (Status{"extracting", std::string(msg::kInstalled) + "[2/3]", 100, "100%", ""}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, ProgressCountsBytesOfFileEntries) {
  makeZip(Z().add("d/", "")
              .add("d/a", std::string(50, 'a'))
              .add("b", std::string(150, 'b'), Z::kStored));
  ASSERT_FALSE(install());
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(),
            (Status{"extracting", std::string(msg::kInstalling) + "[2/3]", 25, "25%", ""}));
  EXPECT_EQ(statuses.back().Message, std::string(msg::kInstalled) + "[2/3]");

  // Nothing but directories and empty files: only the final status.
  makeZip(Z().add("x/", "").add("x/e", ""));
  ASSERT_FALSE(install());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0],
            (Status{"extracting", std::string(msg::kInstalled) + "[2/3]", 100, "100%", ""}));
}

// Folder permissions, file size limits and execute bits are POSIX notions.
#ifndef _WIN32
// Info-ZIP's own output, Zip64 records included (its zip program is at hand here).
TEST_F(Install, InfoZipArchivesIncludingZip64) {
  // A mix that crosses the copy buffer many times: text, a repeating binary
  // pattern and incompressible bytes.
  std::string src = root + "/src";
  fs::create_directories(src + "/sub");
  std::string text, binary;
  for (int i = 0; i < 40000; i++) text += "line " + std::to_string(i) + " of the game text\n";
  for (int i = 0; i < 1 << 20; i++) binary += static_cast<char>((i * 7) ^ (i >> 9));
  std::ofstream(src + "/text.txt") << text;
  std::ofstream(src + "/sub/binary.dat", std::ios::binary) << binary;
  ASSERT_EQ(std::system(("head -c 1500000 /dev/urandom > " + src + "/sub/noise.bin").c_str()), 0);
  std::string noise = [&] {
    std::ifstream in(src + "/sub/noise.bin", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();

  for (const char* flags : {"-6", "-9 -fz", "-0 -fz"}) {
    SCOPED_TRACE(flags);
    fs::remove(pkg);
    fs::remove_all(game);
    std::string cmd = "cd " + src + " && zip -q -r " + flags + " " + pkg + " .";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Error err = install();
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(read("text.txt"), text);
    EXPECT_EQ(read("sub/binary.dat"), binary);
    EXPECT_EQ(read("sub/noise.bin"), noise);
  }
}
#endif

TEST_F(Install, FailedEntryLeavesOldFileAndNoTemporaryFile) {
  write("good.txt", "old good");
  write("bad.txt", "old bad content");
  write("after.txt", "old after");
  // A wrong checksum, damaged Deflate data and a stated size that does not
  // match the content, each with the entry's name in front of the reason.
  struct Case {
    const char* what;
    ZipWriter::Patch patch;
    const char* reason;
  } cases[] = {
      {"crc", Z::Patch::crcOf(0x12345678), "bad.txt: zip: checksum error"},
      {"damaged", Z::Patch::damaged(), "bad.txt: zip: "},
      {"size 4", Z::Patch::sizeOf(4),
       "bad.txt: zip: entry is larger than its stated size of 4 bytes"},
      {"size 4000", Z::Patch::sizeOf(4000), "bad.txt: zip: size mismatch"},
      {"compressed size 5", Z::Patch::compressedSizeOf(5),
       "bad.txt: zip: unexpected end of Deflate data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeZip(Z().add("good.txt", "new good")
                .add("bad.txt", repeat("new bad ", 100))
                .add("after.txt", "new"),
            "bad.txt", c.patch);
    Error err = install();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind(c.reason, 0), 0u) << err.text();
    EXPECT_EQ(read("good.txt"), "new good");  // entries before stay written
    EXPECT_EQ(read("bad.txt"), "old bad content");
    EXPECT_EQ(read("after.txt"), "old after");  // nothing after the failure
    EXPECT_TRUE(leftovers().empty());
    write("good.txt", "old good");
  }
}

TEST_F(Install, ZeroChecksumInArchiveIsNotCompared) {
  for (uint16_t method : {Z::kDeflate, Z::kStored}) {
    SCOPED_TRACE(method);
    makeZip(Z().add("a.txt", "content", method), "a.txt", Z::Patch::crcOf(0));
    Error err = install();
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(read("a.txt"), "content");
  }
}

TEST_F(Install, NulByteInNameIsRefused) {
  // The NUL goes in the central directory and the local header alike.
  std::string zip = Z().add("ok.txt", "x").add("a.txtX../../evil", "evil").bytes();
  ZipWriter::replace(zip, "a.txtX../../evil", std::string("a.txt\0../../evil", 16));
  makeZip(zip);
  Error err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "unsafe file path: \"a.txt\\x00../../evil\"");
  EXPECT_EQ(read("ok.txt"), "x");
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_FALSE(fs::exists(fs::u8path(root + "/evil")));
  EXPECT_FALSE(exists("evil"));
}

TEST_F(Install, LaterEntriesWaitForEarlierOnes) {
  // Entries are decompressed side by side but take their places in archive
  // order: a large damaged entry decides the error even when small entries
  // after it (one of them damaged too) are done first, and none of those
  // appears; of a name listed twice the later content stays.
  Z z;
  z.add("dup.bin", noise(3 << 20, 1), Z::kStored).add("dup.bin", "later");
  for (int k = 0; k < 20; k++)
    z.add("before" + std::to_string(k) + ".txt", "b" + std::to_string(k));
  z.add("big.bin", noise(4 << 20, 2));
  for (int k = 0; k < 40; k++) z.add("after" + std::to_string(k) + ".txt", "a" + std::to_string(k));
  z.add("after-bad.txt", "bad").add("after/", "");
  std::string zip = z.bytes();
  ZipWriter::patch(zip, "big.bin", Z::Patch::crcOf(0x12345678));
  ZipWriter::patch(zip, "after-bad.txt", Z::Patch::crcOf(0x1));
  makeZip(zip);
  Error err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("big.bin: zip: checksum error", 0), 0u) << err.text();
  EXPECT_EQ(read("dup.bin"), "later");
  for (int k = 0; k < 20; k++)
    EXPECT_EQ(read("before" + std::to_string(k) + ".txt"), "b" + std::to_string(k));
  EXPECT_FALSE(exists("big.bin"));
  for (int k = 0; k < 40; k++) EXPECT_FALSE(exists("after" + std::to_string(k) + ".txt")) << k;
  EXPECT_FALSE(exists("after"));
  EXPECT_TRUE(leftovers().empty());
  for (const auto& s : statuses) EXPECT_NE(s.Percent, 100) << s.Message;

  // A file and then a directory of the same name: the file is written, the
  // directory entry fails, as one after another would.
  fs::remove_all(fs::u8path(game));
  fs::create_directories(fs::u8path(game));
  makeZip(Z().add("plain", repeat("data", 100000)).add("plain/", "").add("z.txt", "z"));
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "mkdir " + game + "/plain: Not a directory");
  EXPECT_EQ(read("plain").size(), 400000u);
  EXPECT_FALSE(exists("z.txt"));
}

TEST_F(Install, FolderChangedWhileInstalling) {
  // The folder of the first file goes away, or becomes a file, after that
  // file was written and checked (from the first status) but before it took
  // its place: the files are placed as into a folder met for the first time,
  // made again or refused like any file in the way.
  for (bool fileInstead : {false, true}) {
    fs::remove_all(game);
    fs::create_directories(game);
    makeZip(Z().add("a/x.txt", "x").add("a/y.txt", "y").add("b.txt", "b"));
    bool changed = false;
    Error err = extract(Context::background(), pkg, game, "[1/1]", [&](const Status&) {
      if (changed) return;
      changed = true;
      fs::remove_all(fs::path(game) / "a");
      if (fileInstead) write("a", "in the way");
    });
    ASSERT_TRUE(changed);
    if (fileInstead) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.text(), "mkdir " + game + "/a: Not a directory");
      EXPECT_EQ(read("a"), "in the way");
      EXPECT_FALSE(exists("b.txt"));
    } else {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(read("a/x.txt"), "x");
      EXPECT_EQ(read("a/y.txt"), "y");
      EXPECT_EQ(read("b.txt"), "b");
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Install, ManyFilesAreCommittedInBatches) {
  // More files than one commit batch takes (1,000): a name listed in the first batch
  // and again in a later one ends with the later content; a damaged entry in
  // the second batch leaves every file before it installed and none after it;
  // no temporary file stays. Statuses rise with the bytes written.
  constexpr int kFiles = 1100;
  auto name = [](int k) { return "f/" + std::to_string(k / 100) + "/" + std::to_string(k); };
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "whole");
    fs::remove_all(game);
    fs::create_directories(game);
    Z z;
    z.add("dup.txt", "first");
    for (int k = 0; k < kFiles; k++) {
      z.add(name(k), "content " + std::to_string(k));
      if (k == 1050) z.add("dup.txt", "second");
    }
    std::string zip = z.bytes();
    if (damaged) ZipWriter::patch(zip, name(1080), Z::Patch::crcOf(0x1));
    makeZip(zip);
    Error err = install();
    EXPECT_EQ(read("dup.txt"), "second");
    const int installed = damaged ? 1080 : kFiles;
    if (damaged) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.text().rfind(name(1080) + ": zip: checksum error", 0), 0u) << err.text();
    } else {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(statuses.back().Percent, 100);
    }
    for (int k = 0; k < kFiles; k++) {
      if (k < installed) {
        ASSERT_EQ(read(name(k)), "content " + std::to_string(k)) << k;
      } else {
        ASSERT_FALSE(exists(name(k))) << k;
      }
    }
    for (size_t k = 1; k < statuses.size(); k++)
      EXPECT_GE(statuses[k].Percent, statuses[k - 1].Percent);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Install, RemovesTemporaryFilesOfKilledRuns) {
  // Leftovers in the folders the package installs into go; names that only
  // look alike, and folders the package does not touch, stay.
  const char* ours1 = ".vorn-0123456789abcdef.tmp";
  const char* ours2 = ".vorn-fedcba9876543210.tmp";
  write(ours1, "partial");
  write(std::string("sub/") + ours2, "partial");
  write(std::string("untouched/") + ours1, "partial");
  const char* lookalikes[] = {".vorn-0123456789ABCDEF.tmp", ".vorn-0123456789abcde.tmp",
                              ".vorn-0123456789abcdef.tmpx", "vorn-0123456789abcdef.tmp",
                              ".vorn-0123456789abcdeg.tmp"};
  for (const char* n : lookalikes) write(std::string("sub/") + n, "keep");
  fs::create_directories(at("sub/.vorn-1111111111111111.tmp"));
  makeZip(Z().add("top.txt", "t").add("sub/file.txt", "f"));
  Error err = install();
  ASSERT_FALSE(err) << err.text();
  EXPECT_FALSE(exists(ours1));
  EXPECT_FALSE(exists(std::string("sub/") + ours2));
  for (const char* n : lookalikes) EXPECT_EQ(read(std::string("sub/") + n), "keep") << n;
  EXPECT_TRUE(fs::is_directory(at("sub/.vorn-1111111111111111.tmp")));
  EXPECT_TRUE(exists(std::string("untouched/") + ours1));
  EXPECT_EQ(read("sub/file.txt"), "f");
}

TEST_F(Install, RefusesEntriesItCannotPlaceOrRead) {
  struct Case {
    Z::Entry bad;
    std::string error;  // prefix of the expected error
  } cases[] = {
      {{"../evil.txt", "x"}, "unsafe file path: \"../evil.txt\""},
      {{"a/../../evil.txt", "x"}, "unsafe file path: \"a/../../evil.txt\""},
      {{"C:\\evil.txt", "x"}, "unsafe file path: \"C:\\\\evil.txt\""},
      {{"b.txt", std::string(100, 'x'), 12}, "b.txt: zip: unsupported compression method 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad.name);
    fs::remove_all(fs::u8path(game));
    makeZip(Z().add("ok.txt", "x").add(c.bad).add("later.txt", "x"));
    Error err = install();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind(c.error, 0), 0u) << err.text();
    EXPECT_TRUE(exists("ok.txt"));
    EXPECT_FALSE(exists("later.txt"));
    EXPECT_FALSE(fs::exists(fs::u8path(root + "/evil.txt")));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Install, RefusesEncryptedEntries) {
#ifdef _WIN32
  makeZip(Z().add({"secret.txt", "secret", Z::kStored, Z::kMsDos, 0, true}));
#else
  // A real one, from Info-ZIP's zip.
  std::string src = root + "/src";
  fs::create_directories(src);
  std::ofstream(src + "/secret.txt") << "secret";
  ASSERT_EQ(std::system(("cd " + src + " && zip -q -P pass " + pkg + " secret.txt").c_str()), 0);
#endif
  Error err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "secret.txt: zip: encrypted entries are not supported");
  EXPECT_FALSE(exists("secret.txt"));
}

TEST_F(Install, ReadOnlyTargetIsReplaced) {
  // Windows keeps a read-only file from everyone; elsewhere root may write it.
  ASSERT_FALSE(test::runsAsRoot()) << "root writes read-only files; run as an unprivileged user";
  write("ro.txt", "old");
  fs::permissions(at("ro.txt"), fs::perms::owner_read | fs::perms::group_read);
  makeZip(Z().add("ro.txt", "new"));
  Error err = install();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(read("ro.txt"), "new");
  EXPECT_NE(fs::status(at("ro.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
}

#ifndef _WIN32

// Root writes into read-only folders, so these cases show nothing unless the
// suite runs as an ordinary user.
TEST_F(Install, WritableFileInReadOnlyFolder) {
  ASSERT_NE(::geteuid(), 0u) << "run this test as an unprivileged user (root ignores permissions)";
  auto readOnly = [&](const std::string& dir) {
    fs::permissions(at(dir), fs::perms::owner_read | fs::perms::owner_exec);
  };
  auto writable = [&](const std::string& dir) { fs::permissions(at(dir), fs::perms::owner_all); };
  write("ro/f.txt", "old f");
  write("top.txt", "old top");
  write("ro/keep.txt", "old keep");
  write("ro/g.bin", "a longer old content");

  // The temporary file goes elsewhere but cannot be moved into the folder,
  // or the game folder itself refuses it: the content goes over the target.
  readOnly("ro");
  makeZip(Z().add("ro/f.txt", repeat("new f", 1000)).add("ro/g.bin", "stored", Z::kStored));
  Error err = install();
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(read("ro/f.txt").size(), 5000u);
  EXPECT_EQ(read("ro/g.bin"), "stored");
  readOnly("");
  makeZip(Z().add("top.txt", "new top").add("ro/f.txt", "again"));
  err = install();
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(read("top.txt"), "new top");
  EXPECT_EQ(read("ro/f.txt"), "again");

  // A damaged entry still leaves the file as it was; a file that does not
  // exist cannot be made, and the error names it.
  makeZip(Z().add("ro/keep.txt", "damaged"), "ro/keep.txt", Z::Patch::crcOf(0x1234));
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("ro/keep.txt: zip: checksum error", 0), 0u) << err.text();
  EXPECT_EQ(read("ro/keep.txt"), "old keep");
  makeZip(Z().add("ro/new.txt", "new"));
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "ro/new.txt: open " + game + "/ro/new.txt: Permission denied");
  writable("");
  writable("ro");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, ErrorNamesTheTemporaryFileThatFailed) {
  // A write that fails on the temporary file names that file, not the target.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  makeZip(Z().add("big.bin", noise(1 << 20, 3)));
  struct rlimit small = old;
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Error err = install();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("big.bin: write " + game + "/.vorn-", 0), 0u) << err.text();
  EXPECT_NE(err.text().find(".tmp: File too large"), std::string::npos) << err.text();
  EXPECT_FALSE(exists("big.bin"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, ProgramsKeepTheirExecuteBits) {
  // Unix-made entries: a program (0755), a plain file (0644); a DOS-made entry
  // carries no Unix bits at all.
  makeZip(Z().add({"Ostrel.exe",
                   "\x7f"
                   "ELF",
                   Z::kDeflate, Z::kUnix, 0100755u << 16})
              .add({"data.bin", "data", Z::kDeflate, Z::kUnix, 0100644u << 16})
              .add({"dos.exe", "MZ", Z::kDeflate, Z::kMsDos, 0x20}));
  Error err = install();
  ASSERT_FALSE(err) << err.text();
  auto perms = [&](const char* name) {
    return fs::status(at(name)).permissions() & fs::perms::all;
  };
  EXPECT_EQ(perms("Ostrel.exe") & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(perms("data.bin") & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(perms("dos.exe") & fs::perms::owner_exec, fs::perms::none);
}
#endif

TEST_F(Install, DirectoriesInTheWay) {
  // A directory where a file entry goes: the entry fails with its name, the
  // directory and its content stay.
  write("x.bin/keep.txt", "keep");
  makeZip(Z().add("x.bin", "data"));
  Error err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("x.bin: ", 0), 0u) << err.text();
  EXPECT_EQ(read("x.bin/keep.txt"), "keep");
  EXPECT_TRUE(leftovers().empty());

  // A file where a directory is needed: the file system's error, unchanged.
  write("plain", "file");
  makeZip(Z().add("plain/inner.txt", "data"));
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "mkdir " + game + "/plain: Not a directory");
  makeZip(Z().add("plain/", ""));
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "mkdir " + game + "/plain: Not a directory");
  EXPECT_EQ(read("plain"), "file");
}

// Little-endian fields of an archive built by ZipWriter, for the cases below.
uint32_t get16(const std::string& z, size_t at) {
  return static_cast<unsigned char>(z[at]) | static_cast<unsigned char>(z[at + 1]) << 8;
}
uint32_t get32(const std::string& z, size_t at) { return get16(z, at) | get16(z, at + 2) << 16; }
void set16(std::string& z, size_t at, uint32_t v) {
  z[at] = static_cast<char>(v);
  z[at + 1] = static_cast<char>(v >> 8);
}
void set32(std::string& z, size_t at, uint32_t v) {
  set16(z, at, v & 0xffff);
  set16(z, at + 2, v >> 16);
}
// Where the end record and each central record of an archive without a
// comment begin (walked to the end record, whatever its count says).
size_t endRecord(const std::string& z) { return z.size() - 22; }
std::vector<size_t> centralRecords(const std::string& z) {
  std::vector<size_t> at;
  for (size_t pos = get32(z, endRecord(z) + 16); pos < endRecord(z);
       pos += 46 + get16(z, pos + 28) + get16(z, pos + 30) + get16(z, pos + 32))
    at.push_back(pos);
  return at;
}

// Archives that another reader would read differently, each the way the
// attack was built: nothing of them is installed.
TEST_F(Install, AmbiguousArchivesAreRefused) {
  const std::string big = repeat("0123456789abcdef", 1000);
  auto two = [&] {
    return Z().add("a.txt", big, Z::kStored).add("b.txt", "bee", Z::kStored).bytes();
  };
  struct Case {
    const char* what;
    std::function<std::string()> build;
    std::string error;  // after "zip <package>: ", or the whole text when it starts with "a.txt"
  } cases[] = {
      {"a second archive in the end record's comment",
       [&] {
         std::string real = two();
         std::string evil = Z().add("evil.txt", "evil", Z::kStored).bytes();
         const uint32_t base = static_cast<uint32_t>(real.size());
         for (size_t c : centralRecords(evil)) set32(evil, c + 42, get32(evil, c + 42) + base);
         set32(evil, endRecord(evil) + 16, get32(evil, endRecord(evil) + 16) + base);
         set16(real, endRecord(real) + 20, static_cast<uint32_t>(evil.size()));
         return real + evil;
       },
       "ambiguous archive (an end record lies in another's comment)"},
      {"bytes between the directory and its end record",
       [&] {
         std::string z = two();
         return z.insert(endRecord(z), std::string(16, '\0'));
       },
       "the central directory does not end at the end record"},
      {"an end record that counts only the first entry",
       [&] {
         std::string z = two();
         auto c = centralRecords(z);
         set16(z, endRecord(z) + 8, 1);
         set16(z, endRecord(z) + 10, 1);
         set32(z, endRecord(z) + 12, static_cast<uint32_t>(c[1] - c[0]));
         return z;
       },
       "the central directory does not end at the end record"},
      {"70,000 entries counted in 16 bits without zip64",
       [] {
         Z z;
         char name[16];
         for (int i = 0; i < 70000; ++i) {
           std::snprintf(name, sizeof name, "f%05d", i);
           z.add(name, "", Z::kStored);
         }
         return z.bytes();
       },
       "entry count 4464 disagrees with the central directory"},
      {"two entries sharing one local header and its data",
       [&] {
         std::string z = two();
         auto c = centralRecords(z);
         for (size_t field : {16, 20, 24, 42}) set32(z, c[1] + field, get32(z, c[0] + field));
         return z;
       },
       "entries overlap (entry 0)"},
      {"data that runs over the next entry",
       [&] {
         std::string z = two();
         auto c = centralRecords(z);
         set32(z, c[0] + 20, get32(z, c[0] + 20) + 30);
         return z;
       },
       "entries overlap (entry 0)"},
      {"data that runs into the central directory",
       [&] {
         std::string z = two();
         auto c = centralRecords(z);
         set32(z, c[1] + 20, get32(z, c[1] + 20) + 1);
         return z;
       },
       "entries overlap (entry 1)"},
      {"a local extra field that pushes the data into the next entry",
       [&] {
         std::string z = two();
         set16(z, get32(z, centralRecords(z)[0] + 42) + 28, 8);
         return z;
       },
       "a.txt: zip: entry data overlaps the next entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::u8path(game));
    makeZip(c.build());
    Error err = install();
    ASSERT_TRUE(err);
    if (c.error.rfind("a.txt", 0) == 0)
      EXPECT_EQ(err.text(), c.error);
    else
      EXPECT_EQ(err.text(), "zip " + pkg + ": " + c.error);
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_FALSE(exists("b.txt"));
    EXPECT_FALSE(exists("evil.txt"));
    EXPECT_FALSE(exists("f00000"));
  }
}

#ifndef _WIN32
// What the common tools write stays readable: comments, data descriptors
// (streamed output, bsdtar), zip64 records and an archive stored inside the
// package with its own end record.
TEST_F(Install, ArchivesOfCommonToolsStayReadable) {
  const std::string src = root + "/src";
  fs::create_directories(src + "/sub");
  std::string text;
  for (int i = 0; i < 20000; i++) text += "line " + std::to_string(i) + "\n";
  std::ofstream(src + "/text.txt") << text;
  std::ofstream(src + "/sub/small.txt") << "small";
  std::ofstream(src + "/sub/empty.txt") << "";
  ASSERT_EQ(std::system(("cd " + src + " && zip -q inner.zip text.txt && " +
                         "printf 'inner comment' | zip -q -z inner.zip")
                            .c_str()),
            0);
  const std::string inner = [&] {
    std::ifstream in(src + "/inner.zip", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  const std::string tools[] = {
      "zip -q -r -0 " + pkg + " . && printf 'a comment PK' | zip -q -z " + pkg,
      "zip -q -r - . | cat > " + pkg,
      "zip -q -r -fz - . | cat > " + pkg,
      // bsdtar names "./" itself when given ".", which is no file to place.
      "bsdtar --format zip -cf " + pkg + " text.txt sub inner.zip",
      "bsdtar --format zip --options zip:compression=store -cf " + pkg + " sub inner.zip text.txt",
      // Streamed: padded with zeros to its block size after the end record.
      "bsdtar --format zip --options zip:zip64 -cf - inner.zip sub text.txt | cat > " + pkg,
  };
  for (const std::string& tool : tools) {
    SCOPED_TRACE(tool);
    fs::remove(fs::u8path(pkg));
    fs::remove_all(fs::u8path(game));
    ASSERT_EQ(std::system(("cd " + src + " && " + tool).c_str()), 0);
    Error err = install();
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(read("text.txt"), text);
    EXPECT_EQ(read("sub/small.txt"), "small");
    EXPECT_TRUE(exists("sub/empty.txt"));
    EXPECT_EQ(read("inner.zip"), inner);
  }
}
#endif

TEST_F(Install, PackageThatIsNoArchive) {
  Error err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + pkg + ": No such file or directory");

  std::ofstream(fs::u8path(pkg)) << "this is not a zip archive at all";
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("zip " + pkg + ": ", 0), 0u) << err.text();

  // Cut short: the central directory is gone.
  makeZip(Z().add("a.txt", std::string(5000, 'a')).add("b.txt", std::string(5000, 'b')));
  fs::resize_file(fs::u8path(pkg), fs::file_size(fs::u8path(pkg)) - 30);
  err = install();
  ASSERT_TRUE(err);
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_TRUE(statuses.empty());
}

}  // namespace
}  // namespace vorn
