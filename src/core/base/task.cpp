// Thread starts that report a refusal as an error value, and the task group
// that owns and joins its tasks.
#include "core/base/task.h"

#include <atomic>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "core/base/log.h"

namespace vorn {

namespace {

std::atomic<int> refusals{0};

// Takes one pending test refusal, if any.
bool takeRefusal() {
  int n = refusals.load();
  while (n > 0) {
    if (refusals.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

Error refusedError(const std::system_error& e) {
  return Error("cannot start a task: " + e.code().message());
}

}  // namespace

namespace testing {
void refuseThreadStarts(int count) { refusals.store(count); }
}  // namespace testing

Result<std::thread> startThread(std::function<void()> fn) {
  try {
    if (takeRefusal())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    return refusedError(e);
  }
}

TaskGroup::~TaskGroup() { join(); }

Error TaskGroup::start(std::function<void()> fn) {
  std::list<Task> ended;
  Error err;
  {
    std::lock_guard lk(s_->m);
    s_->takeEndedLocked(ended);
    auto it = s_->tasks.emplace(s_->tasks.end());
    // The task marks its end under the lock, so not before its thread is
    // stored below.
    auto started = startThread([s = s_, it, fn = std::move(fn)]() mutable {
      try {
        fn();
      } catch (const std::exception& e) {
        logLine(std::string("task ended by an exception: ") + e.what());
      } catch (...) {
        logLine("task ended by an exception");
      }
      fn = nullptr;  // what the task holds is released before it counts as ended
      {
        std::lock_guard done(s->m);
        it->done = true;
      }
      s->cv.notify_all();
    });
    if (started) {
      it->thread = std::move(*started);
    } else {
      s_->tasks.erase(it);
      err = started.error();
    }
  }
  joinAll(ended);
  return err;
}

bool TaskGroup::waitFor(std::chrono::steady_clock::duration timeout) {
  std::list<Task> ended;
  bool settled;
  {
    std::unique_lock lk(s_->m);
    settled = s_->cv.wait_for(lk, timeout, [&] { return s_->settledLocked(); });
    s_->takeEndedLocked(ended);
  }
  joinAll(ended);
  return settled;
}

void TaskGroup::join() {
  std::list<Task> ended;
  {
    std::unique_lock lk(s_->m);
    s_->cv.wait(lk, [&] { return s_->settledLocked(); });
    s_->takeEndedLocked(ended);
  }
  joinAll(ended);
}

size_t TaskGroup::running() const {
  std::lock_guard lk(s_->m);
  size_t n = 0;
  for (const Task& t : s_->tasks)
    if (!t.done) ++n;
  return n;
}

bool TaskGroup::State::settledLocked() const {
  const auto self = std::this_thread::get_id();
  for (const Task& t : tasks)
    if (!t.done && !t.letGo && t.thread.get_id() != self) return false;
  return true;
}

void TaskGroup::State::takeEndedLocked(std::list<Task>& out) {
  const auto self = std::this_thread::get_id();
  for (auto it = tasks.begin(); it != tasks.end();) {
    auto next = std::next(it);
    if (!it->done && it->thread.get_id() == self) {
      // A task waiting for its own group (its owner ending on it) cannot
      // join itself. It is at its end, so it is let go; its entry stays for
      // it to mark.
      it->thread.detach();
      it->letGo = true;
    } else if (it->done) {
      out.splice(out.end(), tasks, it);
    }
    it = next;
  }
}

void TaskGroup::joinAll(std::list<Task>& ended) {
  for (Task& t : ended)
    if (t.thread.joinable()) t.thread.join();
}

}  // namespace vorn
