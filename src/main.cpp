// The launcher's entry point: command line, launcher object, desktop shell.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/platform.h"
#include "core/base/config.h"
#include "core/base/log.h"
#include "core/base/version.h"
#include "desktop/desktop.h"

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
  // The HTTP library's global set-up is not thread-safe: it runs here, on the
  // main thread, before any task can make a request.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    vorn::logLine("curl: global set-up failed");
  vorn::Config cfg = vorn::loadConfig(args);
  vorn::AppPtr app = vorn::NewApp(cfg, vorn::desktopPlatform());

  int status = vorn::runDesktop(app, argc, argv, vorn::logLine);
  // shutdown has waited (a bounded time) for the update run and the info
  // fetch. A watcher of a game that still runs, or a task that did not end in
  // that time, ends with the process rather than racing the teardown of
  // static objects.
  std::fflush(nullptr);
  std::_Exit(status);
}
