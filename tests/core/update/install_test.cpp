#include "core/update/install.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Archives are made by Python's zipfile (or Info-ZIP's zip), so the reader
// meets what real tools write. add() takes the entry name, its content, the
// method and optionally the creating system and external attributes;
// patch() rewrites header fields afterwards to damage an archive on purpose.
const char* kZipHelpers = R"(
import sys, zipfile, warnings
warnings.simplefilter('ignore')
out = sys.argv[1]
z = zipfile.ZipFile(out, 'w')
def add(name, data, method=zipfile.ZIP_DEFLATED, system=None, attr=None):
    info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
    info.compress_type = method
    if system is not None: info.create_system = system
    if attr is not None: info.external_attr = attr
    z.writestr(info, data)
def patch(name, crc=None, size=None, csize=None, damage=False):
    b = bytearray(open(out, 'rb').read())
    n = name.encode()
    i = 0
    while True:
        i = b.find(b'PK\x01\x02', i)
        if i < 0: break
        ln = int.from_bytes(b[i+28:i+30], 'little')
        if b[i+46:i+46+ln] == n:
            if crc is not None: b[i+16:i+20] = crc.to_bytes(4, 'little')
            if size is not None: b[i+24:i+28] = size.to_bytes(4, 'little')
            off = int.from_bytes(b[i+42:i+46], 'little')
            if crc is not None: b[off+14:off+18] = crc.to_bytes(4, 'little')
            if size is not None: b[off+22:off+26] = size.to_bytes(4, 'little')
            if csize is not None: b[i+20:i+24] = csize.to_bytes(4, 'little')
            if csize is not None: b[off+18:off+22] = csize.to_bytes(4, 'little')
            if damage:
                start = off + 30 + int.from_bytes(b[off+26:off+28], 'little') + int.from_bytes(b[off+28:off+30], 'little')
                for k in range(start + 2, start + 12): b[k] = 0xff
        i += 4
    open(out, 'wb').write(b)
)";

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-install-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    game = root + "/game";
    pkg = root + "/GameUpdate.zip";
    fs::create_directories(game);
  }
  void TearDown() override {
    // Read-only leftovers must not stop the clean-up.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root);
  }

  // Builds the package with the given Python statements (see kZipHelpers).
  void makeZip(const std::string& body) {
    std::string script = root + "/make.py";
    std::ofstream(script) << kZipHelpers << body << "\nz.close()\n";
    // The system's interpreter starts much faster than a version manager's shim.
    std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    ASSERT_EQ(std::system((python + " " + script + " " + pkg).c_str()), 0) << body;
  }
  // Same, where patch() must run after the archive is complete.
  void makeZip(const std::string& body, const std::string& after) {
    makeZip(body + "\nz.close()\n" + after);
  }

  void write(const std::string& name, const std::string& content) {
    fs::path p = fs::path(game) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read(const std::string& name) {
    std::ifstream in(fs::path(game) / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) { return fs::exists(fs::path(game) / name); }
  // Temporary files left anywhere under the root.
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      if (e.path().filename().string().rfind(".vorn-", 0) == 0) found.push_back(e.path());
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
  makeZip(R"(
add('dir/', b'')
add('dir/a.txt', b'alpha' * 1000)
add('stored.bin', bytes(range(256)) * 2000, zipfile.ZIP_STORED)
add('deep/er/path/c.txt', b'c')
add('dosdir', b'', zipfile.ZIP_STORED, system=0, attr=0x10)
add('unixdir', b'', zipfile.ZIP_STORED, system=3, attr=0o40755 << 16)
add('late/f.txt', b'f')
add('late/', b'')
add('empty.txt', b'')
add('dup.txt', b'first')
add('dup.txt', b'second')
add('win\\style.txt', b'w')
)");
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
  EXPECT_TRUE(fs::is_directory(fs::path(game) / "dosdir"));
  EXPECT_TRUE(fs::is_directory(fs::path(game) / "unixdir"));
  EXPECT_EQ(read("late/f.txt"), "f");
  EXPECT_TRUE(exists("empty.txt"));
  EXPECT_EQ(read("empty.txt"), "");
  EXPECT_EQ(read("dup.txt"), "second");  // the later one wins
  EXPECT_EQ(read("win/style.txt"), "w");
  EXPECT_EQ(fs::status(fs::path(game) / "stored.bin").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), (Status{"extracting", "ติดตั้งไฟล์เรียบร้อย [2/3]", 100, "100%", ""}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, ProgressCountsBytesOfFileEntries) {
  makeZip("add('d/', b'')\nadd('d/a', b'a' * 50)\nadd('b', b'b' * 150, zipfile.ZIP_STORED)");
  ASSERT_FALSE(install());
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), (Status{"extracting", "กำลังติดตั้งไฟล์ [2/3]", 25, "25%", ""}));
  EXPECT_EQ(statuses.back().Message, "ติดตั้งไฟล์เรียบร้อย [2/3]");

  // Nothing but directories and empty files: only the final status.
  makeZip("add('x/', b'')\nadd('x/e', b'')");
  ASSERT_FALSE(install());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], (Status{"extracting", "ติดตั้งไฟล์เรียบร้อย [2/3]", 100, "100%", ""}));
}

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

TEST_F(Install, FailedEntryLeavesOldFileAndNoTemporaryFile) {
  write("good.txt", "old good");
  write("bad.txt", "old bad content");
  write("after.txt", "old after");
  // A wrong checksum, damaged Deflate data and a stated size that does not
  // match the content, each with the entry's name in front of the reason.
  struct Case {
    const char* patch;
    const char* reason;
  } cases[] = {
      {"patch('bad.txt', crc=0x12345678)", "bad.txt: zip: checksum error"},
      {"patch('bad.txt', damage=True)", "bad.txt: zip: "},
      {"patch('bad.txt', size=4)", "bad.txt: zip: entry is larger than its stated size of 4 bytes"},
      {"patch('bad.txt', size=4000)", "bad.txt: zip: size mismatch"},
      {"patch('bad.txt', csize=5)", "bad.txt: zip: unexpected end of Deflate data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    makeZip(
        "add('good.txt', b'new good')\nadd('bad.txt', b'new bad ' * 100)\nadd('after.txt', b'new')",
        c.patch);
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
  for (const char* method : {"zipfile.ZIP_DEFLATED", "zipfile.ZIP_STORED"}) {
    SCOPED_TRACE(method);
    makeZip(std::string("add('a.txt', b'content', ") + method + ")", "patch('a.txt', crc=0)");
    Error err = install();
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(read("a.txt"), "content");
  }
}

TEST_F(Install, NulByteInNameIsRefused) {
  // zipfile cuts names at a NUL, so the byte is put in afterwards, in the
  // central directory and the local header alike.
  makeZip("add('ok.txt', b'x')\nadd('a.txtX../../evil', b'evil')",
          "b = open(out, 'rb').read().replace(b'a.txtX../../evil', b'a.txt\\x00../../evil')\n"
          "open(out, 'wb').write(b)");
  Error err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "unsafe file path: \"a.txt\\x00../../evil\"");
  EXPECT_EQ(read("ok.txt"), "x");
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_FALSE(fs::exists(root + "/evil"));
  EXPECT_FALSE(exists("evil"));
}

TEST_F(Install, LaterEntriesWaitForEarlierOnes) {
  // Entries are decompressed side by side but take their places in archive
  // order: a large damaged entry decides the error even when small entries
  // after it (one of them damaged too) are done first, and none of those
  // appears; of a name listed twice the later content stays.
  std::string body =
      "import os\n"
      "add('dup.bin', os.urandom(3 << 20), zipfile.ZIP_STORED)\n"
      "add('dup.bin', b'later')\n"
      "for k in range(20): add('before%d.txt' % k, b'b%d' % k)\n"
      "add('big.bin', os.urandom(4 << 20))\n"
      "for k in range(40): add('after%d.txt' % k, b'a%d' % k)\n"
      "add('after-bad.txt', b'bad')\n"
      "add('after/', b'')\n";
  makeZip(body, "patch('big.bin', crc=0x12345678)\npatch('after-bad.txt', crc=0x1)");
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
  fs::remove_all(game);
  fs::create_directories(game);
  makeZip("add('plain', b'data' * 100000)\nadd('plain/', b'')\nadd('z.txt', b'z')");
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "mkdir " + game + "/plain: Not a directory");
  EXPECT_EQ(read("plain").size(), 400000u);
  EXPECT_FALSE(exists("z.txt"));
}

TEST_F(Install, FolderChangedWhileInstalling) {
  // The folder of the first file goes away, or becomes a file, right after
  // that file took its place (from the first status): the next file into it
  // finds it as a folder met for the first time would be found, made again
  // or refused like any file in the way.
  for (bool fileInstead : {false, true}) {
    fs::remove_all(game);
    fs::create_directories(game);
    makeZip("add('a/x.txt', b'x')\nadd('a/y.txt', b'y')\nadd('b.txt', b'b')");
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
      EXPECT_FALSE(exists("a/x.txt"));
      EXPECT_EQ(read("a/y.txt"), "y");
      EXPECT_EQ(read("b.txt"), "b");
    }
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
  fs::create_directories(fs::path(game) / "sub" / ".vorn-1111111111111111.tmp");
  makeZip("add('top.txt', b't')\nadd('sub/file.txt', b'f')");
  Error err = install();
  ASSERT_FALSE(err) << err.text();
  EXPECT_FALSE(exists(ours1));
  EXPECT_FALSE(exists(std::string("sub/") + ours2));
  for (const char* n : lookalikes) EXPECT_EQ(read(std::string("sub/") + n), "keep") << n;
  EXPECT_TRUE(fs::is_directory(fs::path(game) / "sub" / ".vorn-1111111111111111.tmp"));
  EXPECT_TRUE(exists(std::string("untouched/") + ours1));
  EXPECT_EQ(read("sub/file.txt"), "f");
}

TEST_F(Install, RefusesEntriesItCannotPlaceOrRead) {
  struct Case {
    const char* body;
    std::string error;  // prefix of the expected error
  } cases[] = {
      {"add('ok.txt', b'x')\nadd('../evil.txt', b'x')\nadd('later.txt', b'x')",
       "unsafe file path: \"../evil.txt\""},
      {"add('ok.txt', b'x')\nadd('a/../../evil.txt', b'x')",
       "unsafe file path: \"a/../../evil.txt\""},
      {"add('ok.txt', b'x')\nadd('C:\\\\evil.txt', b'x')", "unsafe file path: \"C:\\\\evil.txt\""},
      {"add('ok.txt', b'x')\nadd('b.txt', b'x' * 100, zipfile.ZIP_BZIP2)",
       "b.txt: zip: unsupported compression method 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fs::remove_all(game);
    makeZip(c.body);
    Error err = install();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind(c.error, 0), 0u) << err.text();
    EXPECT_TRUE(exists("ok.txt"));
    EXPECT_FALSE(exists("later.txt"));
    EXPECT_FALSE(fs::exists(root + "/evil.txt"));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Install, RefusesEncryptedEntries) {
  std::string src = root + "/src";
  fs::create_directories(src);
  std::ofstream(src + "/secret.txt") << "secret";
  ASSERT_EQ(std::system(("cd " + src + " && zip -q -P pass " + pkg + " secret.txt").c_str()), 0);
  Error err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "secret.txt: zip: encrypted entries are not supported");
  EXPECT_FALSE(exists("secret.txt"));
}

TEST_F(Install, ReadOnlyTargetIsReplaced) {
  ASSERT_NE(::geteuid(), 0u) << "root writes read-only files; run as an unprivileged user";
  write("ro.txt", "old");
  fs::permissions(fs::path(game) / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  makeZip("add('ro.txt', b'new')");
  Error err = install();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(read("ro.txt"), "new");
  EXPECT_NE(fs::status(fs::path(game) / "ro.txt").permissions() & fs::perms::owner_write,
            fs::perms::none);
}

// Root writes into read-only folders, so these cases show nothing unless the
// suite runs as an ordinary user.
TEST_F(Install, WritableFileInReadOnlyFolder) {
  ASSERT_NE(::geteuid(), 0u) << "run this test as an unprivileged user (root ignores permissions)";
  auto readOnly = [&](const std::string& dir) {
    fs::permissions(fs::path(game) / dir, fs::perms::owner_read | fs::perms::owner_exec);
  };
  auto writable = [&](const std::string& dir) {
    fs::permissions(fs::path(game) / dir, fs::perms::owner_all);
  };
  write("ro/f.txt", "old f");
  write("top.txt", "old top");
  write("ro/keep.txt", "old keep");
  write("ro/g.bin", "a longer old content");

  // The temporary file goes elsewhere but cannot be moved into the folder,
  // or the game folder itself refuses it: the content goes over the target.
  readOnly("ro");
  makeZip("add('ro/f.txt', b'new f' * 1000)\nadd('ro/g.bin', b'stored', zipfile.ZIP_STORED)");
  Error err = install();
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(read("ro/f.txt").size(), 5000u);
  EXPECT_EQ(read("ro/g.bin"), "stored");
  readOnly("");
  makeZip("add('top.txt', b'new top')\nadd('ro/f.txt', b'again')");
  err = install();
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(read("top.txt"), "new top");
  EXPECT_EQ(read("ro/f.txt"), "again");

  // A damaged entry still leaves the file as it was; a file that does not
  // exist cannot be made, and the error names it.
  makeZip("add('ro/keep.txt', b'damaged')", "patch('ro/keep.txt', crc=0x1234)");
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("ro/keep.txt: zip: checksum error", 0), 0u) << err.text();
  EXPECT_EQ(read("ro/keep.txt"), "old keep");
  makeZip("add('ro/new.txt', b'new')");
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
  makeZip("import os\nadd('big.bin', os.urandom(1 << 20))");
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
  makeZip(
      "add('Ostrel.exe', b'\\x7fELF', system=3, attr=0o100755 << 16)\n"
      "add('data.bin', b'data', system=3, attr=0o100644 << 16)\n"
      "add('dos.exe', b'MZ', system=0, attr=0x20)");
  Error err = install();
  ASSERT_FALSE(err) << err.text();
  auto perms = [&](const char* name) {
    return fs::status(fs::path(game) / name).permissions() & fs::perms::all;
  };
  EXPECT_EQ(perms("Ostrel.exe") & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(perms("data.bin") & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(perms("dos.exe") & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Install, DirectoriesInTheWay) {
  // A directory where a file entry goes: the entry fails with its name, the
  // directory and its content stay.
  write("x.bin/keep.txt", "keep");
  makeZip("add('x.bin', b'data')");
  Error err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("x.bin: ", 0), 0u) << err.text();
  EXPECT_EQ(read("x.bin/keep.txt"), "keep");
  EXPECT_TRUE(leftovers().empty());

  // A file where a directory is needed: the file system's error, unchanged.
  write("plain", "file");
  makeZip("add('plain/inner.txt', b'data')");
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "mkdir " + game + "/plain: Not a directory");
  makeZip("add('plain/', b'')");
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "mkdir " + game + "/plain: Not a directory");
  EXPECT_EQ(read("plain"), "file");
}

TEST_F(Install, PackageThatIsNoArchive) {
  Error err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + pkg + ": No such file or directory");

  std::ofstream(pkg) << "this is not a zip archive at all";
  err = install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("zip " + pkg + ": ", 0), 0u) << err.text();

  // Cut short: the central directory is gone.
  makeZip("add('a.txt', b'a' * 5000)\nadd('b.txt', b'b' * 5000)");
  fs::resize_file(pkg, fs::file_size(pkg) - 30);
  err = install();
  ASSERT_TRUE(err);
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_TRUE(statuses.empty());
}

}  // namespace
}  // namespace vorn
