#include "core/update/change_detection.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/update/crc32.h"
#include "core/update/messages.h"
#include "support/portable.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The checking status's message and detail: "<label>" and "<done> / <total> <files>".
std::string checkingGroup(const char* label) { return msg::kCheckingGroup + std::string(label); }
std::string filesDone(int done, int total) {
  return std::to_string(done) + " / " + std::to_string(total) + msg::kFilesUnit;
}

class ChangeDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::makeTempDir("vorn-detect");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(fs::u8path(dir)); }

  void write(const std::string& name, const std::string& content) {
    fs::path p = fs::u8path(dir) / fs::u8path(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  Result<std::vector<FileMetadata>> run(const FileGroup& group,
                                        const ContextPtr& ctx = Context::background()) {
    return findChangedFiles(ctx, dir, group, "[1/2]", [this](const Status& s) {
      std::lock_guard lk(mu);
      statuses.push_back(s);
    });
  }

  static uint32_t crcOf(const std::string& s) { return crc32Update(0, s.data(), s.size()); }

  std::string dir;
  std::mutex mu;
  std::vector<Status> statuses;
};

TEST_F(ChangeDetection, VerdictsFollowPresenceAndMarkedChecksums) {
  write("same.bin", "hello");
  write("changed.bin", "hello, world");
  write("sub/other.txt", "abc");
  write("stale.txt", "old content");
  write("any.txt", "x");
  write("ข้อมูล/แผนที่.txt", "map");
  FileGroup group = {
      {"same.bin", 5, crcOf("hello"), "yes"},     // verified, equal
      {"missing.bin", 1, 1, ""},                  // missing
      {"changed.bin", 1, crcOf("hello"), "YeS"},  // verified, differs
      {"sub\\other.txt", 3, 0, "no"},             // present, not verified
      {"nodir/deeper/x.bin", 1, 1, "yes"},        // missing with its folders
      {"stale.txt", 3, crcOf("new"), ""},         // differs but not marked
      {"any.txt", 99, crcOf("x"), "yes"},         // size is not looked at
      {"ข้อมูล/แผนที่.txt", 3, 0, ""},            // present, a Thai name
      {"ข้อมูล/แผนที่.txt", 3, crcOf("map"), "yes"},  // verified, equal
  };
  auto r = run(group);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (std::vector<FileMetadata>{group[1], group[2], group[4]}));
}

TEST_F(ChangeDetection, UnreadableMarkedFileIsFetchedAgain) {
#ifdef _WIN32
  // A running game keeps its file open without sharing: opening it fails.
  write("locked.bin", "in use");
  HANDLE h = CreateFileW((fs::u8path(dir) / "locked.bin").c_str(), GENERIC_READ, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};
#else
  // Reading /proc/self/mem at offset 0 fails although opening it works.
  fs::create_symlink("/proc/self/mem", fs::path(dir) / "locked.bin");
#endif
  std::vector<unsigned char> buf;
  EXPECT_FALSE(fileCRC32(dir + "/locked.bin", buf).ok());
  FileGroup group = {{"locked.bin", 1, 0, "yes"}};
  auto r = run(group);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->size(), 1u);
}

TEST_F(ChangeDetection, EarliestFailingEntryDecides) {
  write("folder/inside.txt", "x");
  write("plain.txt", "x");
  FileGroup group;
  for (int i = 0; i < 50; i++) group.push_back({"missing" + std::to_string(i), 1, 0, ""});
  group[10] = {"folder", 1, 0, "yes"};    // a directory where a file is expected
  group[20] = {"plain.txt/x", 1, 0, ""};  // stat fails: not a directory
  group[30] = {"../escape", 1, 0, ""};    // refused name
  auto r = run(group);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "folder is a folder");

  group[10] = {"missing10", 1, 0, ""};
  r = run(group);
  ASSERT_FALSE(r.ok());
#ifdef _WIN32
  // Windows finds no path through a file: the entry is missing like any other.
  EXPECT_EQ(r.error().text(), "unsafe file path: \"../escape\"");
#else
  EXPECT_EQ(r.error().text(), "stat " + dir + "/plain.txt/x: Not a directory");
#endif

  group[20] = {"missing20", 1, 0, ""};
  r = run(group);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unsafe file path: \"../escape\"");
}

TEST_F(ChangeDetection, CounterStatuses) {
  auto r = run({});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], (Status{"checking", checkingGroup("[1/2]"), 0, filesDone(0, 0), ""}));

  statuses.clear();
  FileGroup group;
  for (int i = 0; i < 300; i++) group.push_back({"f" + std::to_string(i), 1, 0, ""});
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(group).ok());
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].Detail, filesDone(0, 300));
  // The first entry done always reports, and so does the last one.
  bool first = false, last = false;
  for (const auto& s : statuses) {
    EXPECT_EQ(s.Stage, "checking");
    EXPECT_EQ(s.Message, checkingGroup("[1/2]"));
    if (s.Detail == filesDone(1, 300)) first = true;
    if (s.Detail == filesDone(300, 300)) {
      last = true;
      EXPECT_EQ(s.Percent, 100);
    }
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(last);
  // Throttled: the start, the first and last entries, and one per 100 ms.
  EXPECT_LE(statuses.size(), 3u + static_cast<size_t>(elapsed / std::chrono::milliseconds(100)));
}

TEST_F(ChangeDetection, PercentKeepsItsFraction) {
  FileGroup group;
  for (int i = 0; i < 3; i++) group.push_back({"f" + std::to_string(i), 1, 0, ""});
  ASSERT_TRUE(run(group).ok());
  for (const auto& s : statuses) {
    if (s.Detail == filesDone(1, 3)) {
      EXPECT_DOUBLE_EQ(s.Percent, 100.0 / 3);
    }
  }
}

TEST_F(ChangeDetection, CancellationStopsTheHandOut) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  auto r = run({{"a", 1, 0, ""}}, ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::canceled));

  // Cancelled while the workers run: at most the entries in hand finish.
  auto [ctx2, cancel2] = Context::withCancel(Context::background());
  FileGroup group;
  for (int i = 0; i < 2000; i++) group.push_back({"f" + std::to_string(i), 1, 0, ""});
  size_t maxDone = 0;
  r = findChangedFiles(ctx2, dir, group, "[1/1]", [&, cancel2 = cancel2](const Status& s) {
    std::lock_guard lk(mu);
    size_t done = std::stoul(s.Detail);
    maxDone = std::max(maxDone, done);
    if (done > 0) cancel2();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::canceled));
  EXPECT_LE(maxDone, 1 + 2 * changeDetectionWorkers());
}

TEST_F(ChangeDetection, MarkedFilesHashedAcrossReadAndPieceBoundaries) {
  // Marked files are read in parts of 256 KiB (the last read of a file asks
  // for one byte beyond the size it had when opened) and large ones are
  // hashed in pieces by several workers, the pieces' checksums joined: sizes
  // on and around both boundaries, each once intact and once with one byte
  // changed near its end.
  const int64_t mib = 1 << 20, part = 256 << 10;
  const int64_t sizes[] = {2,        part - 1,     part,        part + 1, 4 * part + 1,
                           16 * mib, 16 * mib + 1, 40 * mib - 1};
  std::string block(mib, '\0');
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>((i * 2654435761u) >> 24);
  FileGroup group, expected;
  for (int64_t size : sizes) {
    std::string data;
    data.reserve(static_cast<size_t>(size + mib + 1));
    for (char m = 0; static_cast<int64_t>(data.size()) < size; m++) data += block + m;
    data.resize(static_cast<size_t>(size));
    std::string name = "big" + std::to_string(size);
    write(name + ".same", data);
    const uint32_t crc = crcOf(data);
    data[data.size() - 2] ^= 1;
    write(name + ".changed", data);
    group.push_back({name + ".same", size, crc, "yes"});
    group.push_back({name + ".changed", size, crc, "yes"});
    expected.push_back(group.back());
  }
  auto r = run(group);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, expected);
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [](const Status& s) { return s.Detail == filesDone(16, 16); }));
}

TEST(CRC32, CombinedPiecesEqualTheWhole) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + (i >> 8));
  const uint32_t whole = crc32Update(0, data.data(), data.size());
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4096}, size_t{99999}, data.size()}) {
    SCOPED_TRACE(cut);
    uint32_t a = crc32Update(0, data.data(), cut);
    uint32_t b = crc32Update(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc32Combine(a, b, data.size() - cut), whole);
  }
}

TEST(FileCRC32, MatchesWholeBufferAcrossReads) {
  const std::string dir = test::makeTempDir("vorn-crc");
  ASSERT_FALSE(dir.empty());
  const std::string file = appendPath(dir, "data.bin");
  // Bytes a text-mode read would change or stop at.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 2654435761u >> 24);
  data.replace(5, 4, "\r\n\x1a\n");
  std::ofstream(fs::u8path(file), std::ios::binary) << data;
  std::vector<unsigned char> buf(1 << 20);
  auto crc = fileCRC32(file, buf);
  ASSERT_TRUE(crc.ok());
  EXPECT_EQ(*crc, crc32Update(0, data.data(), data.size()));
  EXPECT_EQ(crc32Update(0, "123456789", 9), 0xCBF43926u);
  fs::remove_all(fs::u8path(dir));
  auto missing = fileCRC32(file, buf);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrorKind::notExist));
}

TEST(ChangeDetectionWorkers, AtMostEight) {
  unsigned w = changeDetectionWorkers();
  EXPECT_GE(w, 1u);
  EXPECT_LE(w, 8u);
  EXPECT_LE(w, std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace vorn
