// The launcher's entry point: command line, launcher object, desktop shell.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/base/config.h"
#include "core/app/platform.h"
#include "core/base/version.h"
#include "desktop/desktop.h"

namespace {

// "YYYY/MM/DD HH:MM:SS <text>" in local time, as one line on standard error.
void logLine(const std::string& line) {
  std::string text = line;
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = vorn::desktopArguments(argc, argv);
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
  vorn::AppPtr app = vorn::NewApp(cfg, vorn::desktopPlatform());

  int status = vorn::runDesktop(app, argc, argv, logLine);
  // An update run, the info fetch or page calls may still be in flight; they
  // end with the process rather than racing the teardown of static objects.
  std::fflush(nullptr);
  std::_Exit(status);
}
