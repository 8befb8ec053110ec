// Cancellable contexts: cancellation that flows from parent to children,
// deadlines, waiting, and callbacks run at cancellation.
#include "core/base/context.h"

#include <thread>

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

namespace {
// Shared between a deadline context and its watcher thread; the watcher
// stops when the context ends or is destroyed.
struct DeadlineWatch {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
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
  auto watch = std::make_shared<DeadlineWatch>();
  child->timer_ = watch;
  child->onCancel([watch] {
    std::lock_guard lk(watch->m);
    watch->stop = true;
    watch->cv.notify_all();
  });
  std::weak_ptr<Context> weak = child;
  std::thread([watch, weak, deadline] {
    std::unique_lock lk(watch->m);
    if (watch->cv.wait_until(lk, deadline, [&] { return watch->stop; })) return;
    lk.unlock();
    if (auto c = weak.lock()) c->cancel(deadlineError());
  }).detach();
  // Destroying the context stops the watcher as well.
  struct Stopper {
    std::shared_ptr<DeadlineWatch> w;
    ~Stopper() {
      std::lock_guard lk(w->m);
      w->stop = true;
      w->cv.notify_all();
    }
  };
  // Built in place: a temporary Stopper would stop the watcher when it dies.
  child->timer_ = std::shared_ptr<Stopper>(new Stopper{watch});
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
