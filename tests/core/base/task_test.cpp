#include "core/base/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "support/log_capture.h"
#include "support/thread_count.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

using test::LogCapture;

TEST(TaskGroup, RunsEveryTaskAndLeavesNoThreadBehind) {
  // A sanitizer's runtime starts a thread of its own with the first one.
  std::thread([] {}).join();
  const int before = test::threadCount();
  std::atomic<int> ran{0};
  {
    TaskGroup group;
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(group.start([&] { ++ran; }));
    EXPECT_TRUE(group.waitFor(30s));
    EXPECT_EQ(group.running(), 0u);
    EXPECT_EQ(ran, 20);
    // Ended tasks are reaped as new ones start, and the group is reusable.
    ASSERT_FALSE(group.start([&] { ++ran; }));
  }  // the destructor joins the last one
  EXPECT_EQ(ran, 21);
  if (before > 0) {
    EXPECT_EQ(test::threadCountSettlingAt(before), before);
  }
}

TEST(TaskGroup, RefusedStartIsAnErrorAndTheNextStartWorks) {
  TaskGroup group;
  std::atomic<bool> ran{false};
  testing::refuseThreadStarts(1);
  Error e = group.start([&] { ran = true; });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "cannot start a task: Resource temporarily unavailable");
  EXPECT_EQ(group.running(), 0u);
  EXPECT_TRUE(group.waitFor(0s));  // a refused task is not waited for

  ASSERT_FALSE(group.start([&] { ran = true; }));
  group.join();
  EXPECT_TRUE(ran);

  // A plain thread start reports the refusal the same way.
  testing::refuseThreadStarts(1);
  Result<std::thread> t = startThread([] {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "cannot start a task: Resource temporarily unavailable");
  Result<std::thread> again = startThread([] {});
  ASSERT_TRUE(again);
  again->join();
}

TEST(TaskGroup, WaitForIsBoundedWhileATaskRuns) {
  TaskGroup group;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_FALSE(group.start([released] { released.wait(); }));
  EXPECT_FALSE(group.waitFor(50ms));
  EXPECT_EQ(group.running(), 1u);
  release.set_value();
  EXPECT_TRUE(group.waitFor(30s));
  EXPECT_EQ(group.running(), 0u);
}

TEST(TaskGroup, AnExceptionLeavingATaskIsLoggedAndEndsOnlyTheTask) {
  LogCapture log;
  TaskGroup group;
  ASSERT_FALSE(group.start([] { throw std::runtime_error("boom"); }));
  ASSERT_FALSE(group.start([] { throw 42; }));
  group.join();
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], "task ended by an exception");
  EXPECT_EQ(lines[1], "task ended by an exception: boom");
}

TEST(TaskGroup, OwnerEndingOnItsOwnTaskDoesNotWaitForItself) {
  // The task drops the last reference to its group, whose destructor then
  // runs on that task: it must let the task go rather than join it.
  auto group = std::make_shared<TaskGroup>();
  auto holder = std::make_shared<std::shared_ptr<TaskGroup>>(group);
  std::promise<void> go;
  auto started = go.get_future().share();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  ASSERT_FALSE(group->start([holder, started, done] {
    started.wait();
    holder->reset();  // ~TaskGroup here
    done->set_value();
  }));
  group.reset();
  go.set_value();
  EXPECT_EQ(finished.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace vorn
