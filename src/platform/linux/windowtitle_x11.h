// The title keeper's pass on X11: finds the game's windows by _NET_WM_PID and
// puts the wanted title on them.
#pragma once

#include <mutex>
#include <string>

#include "core/game/windowtitle.h"

namespace vorn {

class X11TitleKeeper : public WindowTitleKeeper {
 public:
  // displayName: the X display to use; $DISPLAY when empty. Without a
  // reachable X server every pass does nothing.
  explicit X11TitleKeeper(std::string displayName = {});
  ~X11TitleKeeper() override;
  X11TitleKeeper(const X11TitleKeeper&) = delete;
  X11TitleKeeper& operator=(const X11TitleKeeper&) = delete;

  void setGameWindowTitle(uint32_t pid, const std::string& title) override;

 private:
  struct Conn;
  std::string displayName_;
  std::mutex m_;  // passes of several games share the connection, one at a time
  bool tried_ = false;
  Conn* conn_ = nullptr;
};

}  // namespace vorn
