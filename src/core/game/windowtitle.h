// The game window title keeper: holds the launch's title on every visible
// top-level window of the game's process until the process ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/game/game_process.h"

namespace vorn {

// One platform's way of finding and retitling a process's windows.
class WindowTitleKeeper {
 public:
  virtual ~WindowTitleKeeper() = default;
  // One title pass: every visible top-level window owned by pid whose title
  // differs from title gets it. Failures are left for the next pass.
  virtual void setGameWindowTitle(uint32_t pid, const std::string& title) = 0;
};

inline constexpr std::chrono::milliseconds titlePeriod{250};

// Runs a title pass at once and then every period until proc has ended;
// returns as soon as it has, without waiting for the next tick. keeper may be
// null (no window system): then it only waits.
void watchGameProcess(GameProcess& proc, const std::string& title, WindowTitleKeeper* keeper,
                      std::chrono::milliseconds period = titlePeriod);

}  // namespace vorn
