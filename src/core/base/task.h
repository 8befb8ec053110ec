// Starting background tasks. The system may refuse a new thread (too many
// threads, no memory); that refusal comes back as an error value, never as an
// exception. A TaskGroup owns the tasks it starts and joins them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/error.h"

namespace vorn {

// Starts fn on a thread of its own; the caller owns the thread and joins it.
// A refused start is "cannot start a task: <the system's reason>".
Result<std::thread> startThread(std::function<void()> fn);

// Tasks that one owner starts and waits for. An exception leaving a task is
// caught and logged, so it never ends the process.
class TaskGroup {
 public:
  TaskGroup() = default;
  // Joins every task, however long they take.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn as a task of this group; the error when the system refuses.
  Error start(std::function<void()> fn);
  // Waits until every task has ended, or for at most timeout, and joins the
  // ended ones. True when none is left running.
  bool waitFor(std::chrono::steady_clock::duration timeout);
  // Waits for every task without limit.
  void join();
  // Tasks started and not yet ended.
  size_t running() const;

 private:
  struct Task {
    std::thread thread;
    bool done = false;
    bool letGo = false;  // detached: it was the thread waiting for its own group
  };
  // Shared with the tasks, so a task let go can still mark its end.
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::list<Task> tasks;
    // True when every task has ended, apart from the calling thread's own,
    // which cannot wait for itself.
    bool settledLocked() const;
    // Moves the ended tasks out (the caller joins them outside the lock).
    void takeEndedLocked(std::list<Task>& out);
  };
  static void joinAll(std::list<Task>& ended);

  std::shared_ptr<State> s_ = std::make_shared<State>();
};

namespace testing {
// Makes the next count thread starts fail as the system's refusal
// (resource temporarily unavailable) would. For tests only.
void refuseThreadStarts(int count);
}  // namespace testing

}  // namespace vorn
