/*
 * Exercises the file helpers: a bounded read of a whole file, a replacing write that goes through
 * a ".tmp" neighbour, and a write lock held per path. Each test works in its own temporary folder.
 * Most failures are compared as text made of operation, path and reason, so a change of wording
 * breaks these tests.
 */
#include "core/base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/portable.h"

namespace vorn {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::makeTempDir("vorn-fs");
    // With an empty dir the tests would write to paths such as "/small" at the root. A fatal
    // failure in SetUp keeps the test body from running.
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    // The error_code form does not throw when removal fails.
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  std::string put(const std::string& name, const std::string& text) {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string dir;
};

TEST_F(FsTest, ReadWholeFileBoundsAndRefusals) {
  const std::string small = put("small", "abc"), empty = put("empty", "");
  const std::string big = put("big", std::string(200000, 'x'));  // more than one read
  struct Case {
    const char* name;
    std::string path;
    std::size_t limit;
    std::optional<std::string> text;  // nullopt: an error is wanted
    std::string error = "";
  };
  // The limit is inclusive: three bytes pass with a limit of 3, and with 2 the result is an error,
  // not a shortened text. An empty file passes even with 0.
  const Case cases[] = {
      {"whole", small, 3, "abc"},
      {"empty", empty, 0, ""},
      {"several reads", big, 200000, std::string(200000, 'x')},
      {"over the bound", small, 2, std::nullopt, "read " + small + ": File too large"},
      {"missing", dir + "/none", 10, std::nullopt, "open " + dir + "/none: No such file or directory"},
      // A file where a folder should be is a missing file, not ENOTDIR.
      {"file as folder", small + "/x", 10, std::nullopt,
       "open " + small + "/x: No such file or directory"},
      {"folder", dir, 10, std::nullopt, "read " + dir + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> r = readWholeFile(c.path, c.limit);
    if (c.text) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  EXPECT_TRUE(readWholeFile(dir + "/none", 1).error().is(ErrorKind::notExist));
  EXPECT_TRUE(readWholeFile(small + "/x", 1).error().is(ErrorKind::notExist));
}

#ifndef _WIN32
TEST_F(FsTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);  // nobody will ever write to it
  Result<std::string> r = readWholeFile(fifo, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "read " + fifo + ": Invalid argument");
}
#endif

TEST_F(FsTest, ReplaceFileSwapsTheWholeContent) {
  const std::string p = put("target", "old content, longer than the new");
  ASSERT_FALSE(replaceFile(p, "new"));
  EXPECT_EQ(*readWholeFile(p, 100), "new");
  EXPECT_FALSE(stdfs::exists(p + ".tmp"));
  // No folder for the temporary file: the error names it.
  Error e = replaceFile(dir + "/no/such", "x");
  ASSERT_TRUE(e);
  // Searching from position 0 backwards can match only at the start, so this tests a prefix and
  // leaves the system's reason open.
  EXPECT_EQ(e.text().rfind("open " + dir + "/no/such.tmp: ", 0), 0u) << e.text();
}

// The second spelling goes through "sub", which is never created, so the lock has to match paths
// without needing each component to exist.
TEST_F(FsTest, OneWriteLockForEverySpellingOfAPath) {
  const std::string p = put("f", "");
  std::atomic<bool> second{false};
  std::optional<std::thread> t;
  {
    // The inner scope releases this lock before the join below. Joining while it is still held
    // would hang, as the thread is waiting for it.
    FileWriteLock first(p);
    t.emplace([&] {
      FileWriteLock other(dir + "/./sub/../f");
      second = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second);
  }
  t->join();
  EXPECT_TRUE(second);
}

}  // namespace
}  // namespace vorn
