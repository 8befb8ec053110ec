#include "core/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "support/thread_count.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsChildrenAndWakesWaiters) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  std::atomic<bool> woke{false};
  std::thread waiter([&, c = child] {
    c->wait();
    woke = true;
  });
  int calls = 0;
  child->onCancel([&] { ++calls; });
  EXPECT_FALSE(child->cancelled());
  EXPECT_FALSE(child->err());
  cancelParent();
  cancelParent();  // more than once is fine
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(child->err().is(ErrorKind::canceled));
  EXPECT_EQ(child->err().text(), "context canceled");
  // A callback registered after the end runs at once.
  child->onCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  (void)cancelChild;
}

TEST(Context, CancellingAChildLeavesTheParent) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  cancelChild();
  EXPECT_TRUE(child->cancelled());
  EXPECT_FALSE(parent->cancelled());
  EXPECT_FALSE(Context::background()->cancelled());
  cancelParent();
}

TEST(Context, DeadlineFiresWithTimeoutKind) {
  auto start = Context::Clock::now();
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 50ms);
  EXPECT_FALSE(ctx->waitFor(1ms));
  EXPECT_TRUE(ctx->waitFor(5s));
  EXPECT_GE(Context::Clock::now() - start, 50ms);
  EXPECT_TRUE(ctx->err().is(ErrorKind::timeout));
  EXPECT_EQ(ctx->err().text(), "context deadline exceeded");
  cancel();
  EXPECT_TRUE(ctx->err().is(ErrorKind::timeout));  // the first reason stays
}

TEST(Context, ChildDeadlineIsTheEarlierOne) {
  auto [outer, cancelOuter] = Context::withTimeout(Context::background(), 40ms);
  auto [inner, cancelInner] = Context::withTimeout(outer, 1h);
  ASSERT_TRUE(inner->deadline());
  EXPECT_EQ(*inner->deadline(), *outer->deadline());
  EXPECT_TRUE(inner->waitFor(5s));
  EXPECT_TRUE(inner->err().is(ErrorKind::timeout));
  // A deadline already past ends the context at once.
  auto [past, cancelPast] = Context::withDeadline(Context::background(), Context::Clock::now());
  EXPECT_TRUE(past->cancelled());
  (void)cancelOuter, (void)cancelInner, (void)cancelPast;
}

TEST(Context, DroppedDeadlineContextStopsItsWatcher) {
  // The timer thread may already run for an earlier test; make sure it does.
  { auto warm = Context::withTimeout(Context::background(), 1ms); warm.first->wait(); }
  const int before = test::threadCount();
  for (int i = 0; i < 100; ++i) {
    auto [ctx, cancel] = Context::withTimeout(Context::background(), 1h);
    (void)cancel;
  }
  // No watcher thread stays behind for the dropped contexts.
  if (before > 0) {
    EXPECT_LE(test::threadCountSettlingAt(before), before);
  }
  // The timer still serves the deadlines that come after them.
  auto next = Context::withTimeout(Context::background(), 20ms);
  ASSERT_TRUE(next.first->waitFor(30s));
  EXPECT_TRUE(next.first->err().is(ErrorKind::timeout));
}

TEST(Context, OneTimerThreadServesEveryDeadline) {
  // The timer thread may already run for an earlier test; make sure it does.
  { auto warm = Context::withTimeout(Context::background(), 1ms); warm.first->wait(); }
  const int before = test::threadCount();

  std::vector<std::pair<ContextPtr, CancelFunc>> live;
  for (int i = 0; i < 100; ++i) live.push_back(Context::withTimeout(Context::background(), 1h));
  auto late = Context::withTimeout(Context::background(), 400ms);
  auto soon = Context::withTimeout(Context::background(), 100ms);
  if (before > 0) {
    EXPECT_LE(test::threadCount(), before + 1);
  }

  // Deadlines fire in their order, the ones far away not at all.
  ASSERT_TRUE(late.first->waitFor(30s));
  EXPECT_TRUE(soon.first->cancelled());
  EXPECT_TRUE(soon.first->err().is(ErrorKind::timeout));
  EXPECT_TRUE(late.first->err().is(ErrorKind::timeout));
  for (auto& [ctx, cancel] : live) EXPECT_FALSE(ctx->cancelled());

  // Cancelled or dropped, a context leaves the timer; what is left still fires.
  for (size_t i = 0; i < live.size(); i += 2) live[i].second();
  live.resize(50);
  auto last = Context::withTimeout(Context::background(), 50ms);
  ASSERT_TRUE(last.first->waitFor(30s));
  EXPECT_TRUE(last.first->err().is(ErrorKind::timeout));
  for (size_t i = 1; i < live.size(); i += 2) EXPECT_FALSE(live[i].first->cancelled());
  if (before > 0) {
    EXPECT_LE(test::threadCount(), before + 1);
  }
}

}  // namespace
}  // namespace vorn
