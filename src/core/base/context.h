// A cancellable context passed to every request of a run: cancelling it, or
// passing its deadline, makes waiting and blocking operations end at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace vorn {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;  // safe to call from any thread, more than once

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled.
  static ContextPtr background();
  // A child that ends when the parent ends or when the returned function is called.
  static std::pair<ContextPtr, CancelFunc> withCancel(const ContextPtr& parent);
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  static std::pair<ContextPtr, CancelFunc> withDeadline(const ContextPtr& parent,
                                                        Clock::time_point deadline);
  static std::pair<ContextPtr, CancelFunc> withTimeout(const ContextPtr& parent,
                                                       Clock::duration timeout);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool cancelled() const;
  // "context canceled" (kind canceled) or "context deadline exceeded" (kind
  // timeout) once the context has ended; no error before.
  Error err() const;
  std::optional<Clock::time_point> deadline() const { return deadline_; }

  // Blocks until the context ends.
  void wait() const;
  // Blocks for at most d; true when the context ended meanwhile.
  bool waitFor(Clock::duration d) const;

  // Calls fn once when the context ends (at once, on this thread, if it
  // already has). The returned id removes the callback with removeCallback.
  // Callbacks run on the cancelling thread and must not block.
  int onCancel(std::function<void()> fn);
  void removeCallback(int id);

 private:
  friend struct ContextTimerAccess;  // context.cpp: the shared deadline timer
  Context() = default;
  void cancel(Error why);
  static ContextPtr makeChild(const ContextPtr& parent);

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  Error err_;
  std::optional<Clock::time_point> deadline_;
  std::map<int, std::function<void()>> callbacks_;
  int nextId_ = 1;
  ContextPtr parent_;
  int parentCallback_ = 0;
  std::shared_ptr<void> timer_;  // the deadline's place on the shared timer
};

Error canceledError();
Error deadlineError();

}  // namespace vorn
