/*
 * Checks a bounded queue whose jobs run one at a time on a background thread. post() hands in a
 * job that returns an Error, drain() waits for the work and reports a failure, and stop() drops
 * what has not begun. The tests hold the worker at a known point with a promise that a job waits
 * on, and count the owners of a shared pointer to see when queued jobs are destroyed.
 */
#include "core/base/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/task.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(SerialWorker, RunsJobsInOrderOnAThreadOfItsOwn) {
  SerialWorker w(4);
  std::vector<int> order;  // touched by the worker only, until drained
  std::atomic<bool> onCaller{false};
  const auto caller = std::this_thread::get_id();
  for (int k = 0; k < 1000; k++) {
    // k is copied because the loop moves on before the job runs. With room for 4 and 1000 jobs,
    // post() may also have to wait for space.
    ASSERT_FALSE(w.post([&, k] {
      if (std::this_thread::get_id() == caller) onCaller = true;
      order.push_back(k);
      return Error();
    }));
  }
  // The vector has no lock, so it may be read only after drain() has returned.
  EXPECT_FALSE(w.drain());
  ASSERT_EQ(order.size(), 1000u);
  for (int k = 0; k < 1000; k++) EXPECT_EQ(order[k], k);
  EXPECT_FALSE(onCaller);
}

TEST(SerialWorker, NothingRunsAfterAFailureAndWhatWaitedIsReleased) {
  SerialWorker w(8);
  std::promise<void> gate;
  // A shared_future can be copied into a job, which a plain future cannot.
  std::shared_future<void> opened = gate.get_future().share();
  auto held = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  ASSERT_FALSE(w.post([opened] {
    opened.wait();
    return Error("disk full");
  }));
  for (int k = 0; k < 5; k++)
    ASSERT_FALSE(w.post([held, &ran] {
      ran++;
      return Error();
    }));
  // One owner is the test and five are the waiting jobs. The closed gate keeps this count steady.
  EXPECT_EQ(held.use_count(), 6);
  gate.set_value();
  EXPECT_EQ(w.drain().text(), "disk full");
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(held.use_count(), 1);  // the jobs behind the failure are gone
  // Later work is refused with the same error and released at once.
  EXPECT_EQ(w.post([held] { return Error(); }).text(), "disk full");
  // drain() reported the failure without clearing it.
  EXPECT_EQ(w.failure().text(), "disk full");
  EXPECT_EQ(held.use_count(), 1);
}

TEST(SerialWorker, PostWaitsForRoomAndStopDropsWhatWaits) {
  SerialWorker w(2);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto held = std::make_shared<int>(0);
  std::promise<void> started;
  ASSERT_FALSE(w.post([opened, &started] {
    started.set_value();
    opened.wait();
    return Error();
  }));
  // Once the first job has started it no longer takes a place in the queue. Without this wait the
  // second of the next two posts could block, and the gate would never open.
  started.get_future().wait();
  ASSERT_FALSE(w.post([held] { return Error(); }));
  ASSERT_FALSE(w.post([held] { return Error(); }));
  // Two wait: a third post waits until the running job ends.
  std::atomic<bool> posted{false};
  std::thread third([&] {
    (void)w.post([held] { return Error(); });
    posted = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(posted);
  gate.set_value();
  third.join();
  EXPECT_TRUE(posted);
  EXPECT_FALSE(w.drain());
  EXPECT_EQ(held.use_count(), 1);

  // stop() while jobs wait: the running one ends, the others are dropped.
  std::promise<void> gate2;
  std::shared_future<void> opened2 = gate2.get_future().share();
  std::promise<void> started2;
  std::atomic<int> ran{0};
  ASSERT_FALSE(w.post([opened2, &started2] {
    started2.set_value();
    opened2.wait();
    return Error();
  }));
  started2.get_future().wait();
  ASSERT_FALSE(w.post([held, &ran] {
    ran++;
    return Error();
  }));
  // stop() waits for the running job, which waits for gate2, so the gate has to be opened from
  // another thread.
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate2.set_value();
  });
  w.stop();
  opener.join();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(held.use_count(), 1);
  // The worker takes work again afterwards.
  ASSERT_FALSE(w.post([&ran] {
    ran++;
    return Error();
  }));
  EXPECT_FALSE(w.drain());
  EXPECT_EQ(ran, 1);
}

TEST(SerialWorker, RefusedThreadRunsJobsOnTheCallersThreadAndThrowsBecomeErrors) {
  // This comes before the worker exists, so that its thread is refused whenever it tries to start
  // one. The job then runs inside post(), and a plain bool is enough for its result.
  vorn::testing::refuseThreadStarts(1);
  SerialWorker w(2);
  const auto caller = std::this_thread::get_id();
  bool here = false;
  ASSERT_FALSE(w.post([&] {
    here = std::this_thread::get_id() == caller;
    return Error();
  }));
  EXPECT_TRUE(here);
  EXPECT_EQ(w.post([]() -> Error { throw std::runtime_error("bad"); }).text(),
            "background work failed: bad");
  // The exception became an ordinary job failure, so it is kept and reported again here.
  EXPECT_EQ(w.drain().text(), "background work failed: bad");
  // Resets the switch so that later tests in this process can start threads.
  vorn::testing::refuseThreadStarts(0);
}

}  // namespace
}  // namespace vorn
