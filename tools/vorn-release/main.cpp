// vorn-release: keys and signed releases for vorn-server and the launchers.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/version.h"
#include "vorn-release/release_commands.h"
#include "vorn-release/release_options.h"

using namespace vorn::release_tool;

// Turns the command line into options and hands them to one of three commands, whose return value
// becomes the exit status; a command line that does not parse gives 64.
int main(int argc, char** argv) {
  auto opts = parseReleaseOptions(std::vector<std::string>(argv, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "vorn-release: %s\n%s\n", opts.error().text().c_str(),
                 releaseUsageLine().c_str());
    return 64;  // EX_USAGE
  }
  // The parser accepts --version and --help without a command, so both are answered before the
  // switch.
  if (opts->version) {
    std::printf("vorn-release %s\n", vorn::versionText().c_str());
    return 0;
  }
  if (opts->help) {
    std::fputs(releaseUsage().c_str(), stdout);
    return 0;
  }
  // Read once, so the creation time, the expiry and the signing of a release start from the same
  // second.
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  switch (opts->command) {
    case ReleaseOptions::Command::keygen:
      return runKeygen(*opts, stdout, stderr);
    case ReleaseOptions::Command::make:
      return runMake(*opts, now, stdout, stderr);
    case ReleaseOptions::Command::verify:
      return runVerify(*opts, now, stdout, stderr);
    case ReleaseOptions::Command::none:
      break;
  }
  return 64;
}
