/*
 * Checks how the folder for a single-instance lock is chosen and when the lock can be taken. The
 * folder choice gets its three candidates as arguments, so the process environment plays no part.
 * The lock tests each work in a fresh temporary folder and read state() after construction: held,
 * busy or failed. A lock lasts as long as its object, so tests that need a release keep it in a
 * unique_ptr and reset it.
 */
#include "platform/linux/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLockDir, RuntimeFolderThenCacheFolderOnlyWhenAbsolute) {
  struct Case {
    const char* runtime;
    const char* cache;
    const char* home;
    std::string want;
  };
  for (const Case& c : {
           Case{"/run/user/1000", "/c", "/home/p", "/run/user/1000"},
           Case{nullptr, "/c", "/home/p", "/c"},
           Case{"", nullptr, "/home/p", "/home/p/.cache"},
           Case{"run/user", "cache", "/home/p", "/home/p/.cache"},
           Case{nullptr, nullptr, "home/p", ""},
           Case{nullptr, nullptr, nullptr, ""},
       }) {
    SCOPED_TRACE(std::string(c.runtime ? c.runtime : "(null)") + " " + (c.cache ? c.cache : "(null)"));
    EXPECT_EQ(instanceLockDir(c.runtime, c.cache, c.home), c.want);
  }
}

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vorn-instance-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_F(InstanceLockTest, OneHolderAtATime) {
  auto first = std::make_unique<InstanceLock>(dir + "/run", "vorn-test");  // folder made on the way
  ASSERT_EQ(first->state(), InstanceLock::State::held) << first->error().text();
  EXPECT_EQ(first->path(), dir + "/run/vorn-test.lock");
  // Same process, second object: per-process locks such as fcntl record locks would not conflict
  // here.
  InstanceLock second(dir + "/run", "vorn-test");
  EXPECT_EQ(second.state(), InstanceLock::State::busy);
  InstanceLock otherName(dir + "/run", "vorn-other");
  EXPECT_EQ(otherName.state(), InstanceLock::State::held);

  first.reset();  // the holder ends: the next start gets the lock
  InstanceLock third(dir + "/run", "vorn-test");
  EXPECT_EQ(third.state(), InstanceLock::State::held);
}

TEST_F(InstanceLockTest, AProcessStartedByTheHolderDoesNotKeepTheLock) {
  auto lock = std::make_unique<InstanceLock>(dir, "vorn-test");
  ASSERT_EQ(lock->state(), InstanceLock::State::held);
  // A game started by the launcher outlives it.
  pid_t child = -1;
  char sleepPath[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleepPath, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
  // The child is still running. Had it inherited a descriptor that carries the lock, next would
  // find it busy.
  lock.reset();
  InstanceLock next(dir, "vorn-test");
  EXPECT_EQ(next.state(), InstanceLock::State::held);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(InstanceLockTest, NoUsableFolderIsAFailureNotABusyLock) {
  std::ofstream(dir + "/file") << "x";
  for (const std::string& d : {dir + "/file/sub", std::string()}) {
    SCOPED_TRACE(d);
    InstanceLock lock(d, "vorn-test");
    EXPECT_EQ(lock.state(), InstanceLock::State::failed);
    EXPECT_TRUE(lock.error());
  }
  // A planted link is not followed.
  fs::create_symlink(dir + "/elsewhere", dir + "/vorn-test.lock");
  InstanceLock linked(dir, "vorn-test");
  EXPECT_EQ(linked.state(), InstanceLock::State::failed);
  EXPECT_FALSE(fs::exists(dir + "/elsewhere"));
}

}  // namespace
}  // namespace vorn
