// The title keeper's loop: a title pass on the game's windows at a fixed
// period until the game's process ends.
#include "core/game/windowtitle.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vorn {

namespace {
// Fired once by the waiter task when the process has ended.
struct EndSignal {
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
  void fire() {
    {
      std::lock_guard l(m);
      fired = true;
    }
    cv.notify_all();
  }
};
}  // namespace

void watchGameProcess(GameProcess& proc, const std::string& title, WindowTitleKeeper* keeper,
                      std::chrono::milliseconds period) {
  auto end = std::make_shared<EndSignal>();
  std::thread waiter;
  try {
    waiter = std::thread([&proc, end] {
      proc.wait();
      end->fire();
    });
  } catch (const std::system_error&) {
    // No task for the wait: keep no title and just wait here.
    proc.wait();
    return;
  }

  const uint32_t pid = proc.pid();
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    if (keeper) keeper->setGameWindowTitle(pid, title);
    next += period;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period;  // a slow pass drops ticks, as a ticker does
    std::unique_lock l(end->m);
    if (end->cv.wait_until(l, next, [&] { return end->fired; })) break;
  }
  waiter.join();
}

}  // namespace vorn
