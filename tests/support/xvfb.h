// A private X server for tests that need windows: Xvfb on a display number it
// picks itself, stopped when the object goes away.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vorn::testing {

class Xvfb {
 public:
  Xvfb() {
    std::string xvfb;
    if (const char* path = std::getenv("PATH")) {
      std::string list = path;
      size_t pos = 0;
      while (pos <= list.size() && xvfb.empty()) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos) colon = list.size();
        std::string cand = list.substr(pos, colon - pos) + "/Xvfb";
        if (access(cand.c_str(), X_OK) == 0) xvfb = cand;
        pos = colon + 1;
      }
    }
    if (xvfb.empty()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string fdArg = std::to_string(fds[1]);
    // -noreset: without it the server restarts whenever its last client leaves,
    // and a test connecting at that moment is refused.
    std::vector<std::string> args{xvfb,       "-displayfd", fdArg, "-nolisten", "tcp",
                                  "-noreset", "-screen",    "0",   "640x480x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, xvfb.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", or empty when no server could be started.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vorn::testing
