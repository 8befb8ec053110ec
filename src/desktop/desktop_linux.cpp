// The launcher on Linux: a GTK window with WebKitGTK.
#include <memory>

#include "desktop/desktop.h"
#include "platform/common/page_assets.h"
#include "platform/linux/shell/gtk_shell.h"
#include "platform/linux/process_linux.h"
#include "platform/linux/sysinfo_linux.h"
#include "platform/linux/windowtitle_x11.h"

namespace vorn {

std::vector<std::string> desktopArguments(int argc, char** argv) {
  // Copies the argc strings byte for byte, with no conversion.
  return std::vector<std::string>(argv, argv + argc);
}

Platform desktopPlatform() {
  Platform platform;
  // The serial is read when the platform's user calls this, not while the Platform is built.
  platform.volumeSerial = [] { return volumeSerial(); };
  platform.processStarter = std::make_shared<LinuxProcessStarter>();
  platform.windowTitles = std::make_shared<X11TitleKeeper>();
  return platform;
}

int runDesktop(const AppPtr& app, int argc, char** argv, const LogLine& log) {
  ShellOptions window;
  // The same identifier as in the Windows launcher.
  window.singleInstanceId = "vorn-launcher-3f6c2a91";
  // StartupWMClass of the desktop entry (packaging/vorn-launcher.desktop.in).
  window.windowClass = "Vorn-launcher";
  window.title = "Vorn Launcher";
  window.width = 960;
  window.height = 540;
  // Only the address is passed on, so the assets must outlive the window.
  window.assets = &pageAssets();
  window.log = log;
  // An Error tests true when it holds a failure; that is logged and becomes exit status 1, without
  // a message box as on Windows.
  if (Error err = runShell(app, argc, argv, window)) {
    log(err.text());
    return 1;
  }
  return 0;
}

}  // namespace vorn
