// The launcher's entry point: command line, launcher object, desktop shell.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/base/config.h"
#include "core/app/platform.h"
#include "core/base/version.h"
#include "platform/linux/shell/gtk_shell.h"
#include "platform/linux/page_assets.h"
#include "platform/linux/process_linux.h"
#include "platform/linux/sysinfo_linux.h"
#include "platform/linux/windowtitle_x11.h"

namespace {

// "YYYY/MM/DD HH:MM:SS <text>" in local time, as one line on standard error.
void logLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  switch (vorn::infoRequest(args)) {
    case vorn::InfoRequest::Version:
      std::printf("vorn-launcher %s\n", vorn::versionText().c_str());
      return 0;
    case vorn::InfoRequest::Help:
      std::fputs(vorn::launcherHelp().c_str(), stdout);
      return 0;
    case vorn::InfoRequest::None:
      break;
  }
  vorn::Config cfg = vorn::loadConfig(args);

  vorn::Platform platform;
  platform.volumeSerial = [] { return vorn::volumeSerial(); };
  platform.processStarter = std::make_shared<vorn::LinuxProcessStarter>();
  platform.windowTitles = std::make_shared<vorn::X11TitleKeeper>();

  vorn::AppPtr app = vorn::NewApp(cfg, platform);

  vorn::ShellOptions window;
  window.singleInstanceId = "vorn-launcher-3f6c2a91";
  window.title = "Vorn Launcher";
  window.width = 960;
  window.height = 540;
  window.assets = &vorn::pageAssets();
  window.log = logLine;

  int status = 0;
  if (vorn::Error err = vorn::runShell(app, argc, argv, window)) {
    logLine(err.text());
    status = 1;
  }
  // An update run, the info fetch or page calls may still be in flight; they
  // end with the process rather than racing the teardown of static objects.
  std::fflush(nullptr);
  std::_Exit(status);
}
