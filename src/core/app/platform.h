// Platform services that the core uses but does not implement. The desktop
// wiring (desktopPlatform in src/desktop/) fills this with the system's own
// implementations; tests with fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vorn {

class ProcessStarter;     // core/game/game_process.h
class WindowTitleKeeper;  // core/game/windowtitle.h

struct Platform {
  // The machine identifier sent with the version check ("%08X", "0" on failure).
  std::function<std::string()> volumeSerial;
  std::shared_ptr<ProcessStarter> processStarter;
  std::shared_ptr<WindowTitleKeeper> windowTitles;
};

}  // namespace vorn
