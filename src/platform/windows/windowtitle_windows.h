// The title keeper's pass on Windows: every visible top-level window of the
// game's process gets the wanted title when its own differs.
#pragma once

#include "core/game/windowtitle.h"

namespace vorn {

class Win32TitleKeeper : public WindowTitleKeeper {
 public:
  void setGameWindowTitle(uint32_t pid, const std::string& title) override;
};

}  // namespace vorn
