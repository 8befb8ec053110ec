#include "core/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
  for (int i = 0; i < 100; ++i) {
    auto [ctx, cancel] = Context::withTimeout(Context::background(), 1h);
    (void)cancel;
  }
  std::this_thread::sleep_for(20ms);  // the watchers end; sanitizers see no leak or race
}

}  // namespace
}  // namespace vorn
