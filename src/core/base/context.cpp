// Cancellable contexts: cancellation that flows from parent to children,
// deadlines, waiting, and callbacks run at cancellation.
#include "core/base/context.h"

#include <cstdint>
#include <thread>

#include "core/base/log.h"
#include "core/base/task.h"

namespace vorn {

Error canceledError() { return Error("context canceled", ErrorKind::canceled); }
Error deadlineError() { return Error("context deadline exceeded", ErrorKind::timeout); }

ContextPtr Context::background() {
  static ContextPtr bg(new Context());
  return bg;
}

Context::~Context() {
  if (parent_ && parentCallback_) parent_->removeCallback(parentCallback_);
}

ContextPtr Context::makeChild(const ContextPtr& parent) {
  ContextPtr child(new Context());
  child->parent_ = parent;
  if (parent) {
    child->deadline_ = parent->deadline_;
    std::weak_ptr<Context> weak = child;
    child->parentCallback_ = parent->onCancel([weak, parent = parent.get()] {
      if (auto c = weak.lock()) c->cancel(parent->err());
    });
  }
  return child;
}

std::pair<ContextPtr, CancelFunc> Context::withCancel(const ContextPtr& parent) {
  ContextPtr child = makeChild(parent);
  std::weak_ptr<Context> weak = child;
  return {child, [weak] {
            if (auto c = weak.lock()) c->cancel(canceledError());
          }};
}

// The deadline timer's way to end a context.
struct ContextTimerAccess {
  static void expire(Context& c) { c.cancel(deadlineError()); }
};

namespace {

// One thread ends every deadline context at its deadline, however many are
// live. It starts with the first deadline and is stopped and joined at exit.
class DeadlineTimer {
 public:
  using Clock = Context::Clock;

  static DeadlineTimer& instance() {
    // Never freed: a context destroyed during exit may still unregister.
    static DeadlineTimer* timer = new DeadlineTimer();
    static Joiner joiner{timer};
    return *timer;
  }

  // Ends ctx with the deadline error at when; 0 when the timer cannot run (the
  // deadline is then not enforced, which only happens during exit or when the
  // system refuses every new thread).
  uint64_t add(Clock::time_point when, const std::weak_ptr<Context>& ctx) {
    std::lock_guard lk(m_);
    if (stopped_) return 0;
    if (!thread_.joinable()) {
      auto started = startThread([this] { loop(); });
      if (!started) {
        logLine("deadline timer: " + started.error().text());
        return 0;
      }
      thread_ = std::move(*started);
    }
    uint64_t id = nextId_++;
    bool earliest = due_.empty() || when < due_.begin()->first.first;
    due_.emplace(std::make_pair(when, id), ctx);
    if (earliest) cv_.notify_all();
    return id;
  }

  void remove(Clock::time_point when, uint64_t id) {
    std::lock_guard lk(m_);
    due_.erase(std::make_pair(when, id));
  }

 private:
  struct Joiner {
    DeadlineTimer* t;
    ~Joiner() { t->stop(); }
  };

  void stop() {
    {
      std::lock_guard lk(m_);
      stopped_ = true;
      due_.clear();
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void loop() {
    std::unique_lock lk(m_);
    while (!stopped_) {
      if (due_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = due_.begin();
      // A copy: the entry may go while the wait has the lock released.
      const Clock::time_point when = first->first.first;
      if (Clock::now() < when) {
        cv_.wait_until(lk, when);
        continue;
      }
      std::weak_ptr<Context> weak = first->second;
      due_.erase(first);
      // Cancelling runs the context's callbacks, which may unregister.
      lk.unlock();
      if (auto c = weak.lock()) ContextTimerAccess::expire(*c);
      lk.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, uint64_t>, std::weak_ptr<Context>> due_;
  uint64_t nextId_ = 1;
  bool stopped_ = false;
  std::thread thread_;
};

// A deadline context's place on the timer, given up when it is destroyed.
struct DeadlineEntry {
  Context::Clock::time_point when;
  uint64_t id;
  ~DeadlineEntry() {
    if (id) DeadlineTimer::instance().remove(when, id);
  }
};

}  // namespace

std::pair<ContextPtr, CancelFunc> Context::withDeadline(const ContextPtr& parent,
                                                        Clock::time_point deadline) {
  auto [child, cancelFn] = withCancel(parent);
  if (!child->deadline_ || deadline < *child->deadline_) child->deadline_ = deadline;
  if (Clock::now() >= deadline) {
    child->cancel(deadlineError());
    return {child, cancelFn};
  }
  uint64_t id = DeadlineTimer::instance().add(deadline, child);
  // Ending early, or being destroyed, takes the deadline off the timer.
  // Built in place: a temporary entry would unregister when it dies.
  child->timer_ = std::shared_ptr<DeadlineEntry>(new DeadlineEntry{deadline, id});
  child->onCancel([deadline, id] {
    if (id) DeadlineTimer::instance().remove(deadline, id);
  });
  return {child, cancelFn};
}

std::pair<ContextPtr, CancelFunc> Context::withTimeout(const ContextPtr& parent,
                                                       Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

bool Context::cancelled() const {
  std::lock_guard lk(m_);
  return done_;
}

Error Context::err() const {
  std::lock_guard lk(m_);
  return err_;
}

void Context::wait() const {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return done_; });
}

bool Context::waitFor(Clock::duration d) const {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, d, [&] { return done_; });
}

int Context::onCancel(std::function<void()> fn) {
  {
    std::lock_guard lk(m_);
    if (!done_) {
      int id = nextId_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::removeCallback(int id) {
  std::lock_guard lk(m_);
  callbacks_.erase(id);
}

void Context::cancel(Error why) {
  std::map<int, std::function<void()>> callbacks;
  {
    std::lock_guard lk(m_);
    if (done_) return;
    done_ = true;
    err_ = why ? why : canceledError();
    callbacks.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& [id, fn] : callbacks) fn();
}

}  // namespace vorn
