// vorn-server: serves a game folder to Vorn launchers and vorn-update.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/base/task.h"
#include "core/base/version.h"
#include "vorn-server/server_options.h"
#include "vorn-server/update_server.h"

using namespace vorn::server;

int main(int argc, char** argv) {
  // Large buffers (request bodies, send blocks, cache forms) come from mmap
  // and go back to the system when freed. glibc otherwise raises this
  // threshold after each large free and serves later ones from per-thread
  // heaps, where they stay resident: the peak then grows past what is live.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  auto opts = parseServerOptions(std::vector<std::string>(argv, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "vorn-server: %s\n%s\n", opts.error().text().c_str(),
                 serverUsageLine().c_str());
    return 64;  // EX_USAGE: nothing was started
  }
  if (opts->version) {
    std::printf("vorn-server %s\n", vorn::versionText().c_str());
    return 0;
  }
  if (opts->help) {
    std::fputs(serverUsage().c_str(), stdout);
    return 0;
  }
  // Signals are taken by one thread with sigwait; every other thread,
  // including the HTTP engine's, inherits the blocked mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  UpdateServer server(*opts, logLine);
  if (vorn::Error e = server.init()) {
    logLine(e.text());
    return 1;
  }
  // The base URL on standard output says the list is ready: scripts that
  // wait for it may fetch /check at once.
  server.onReady = [&server] {
    std::fprintf(stdout, "%s\n", server.baseURL().c_str());
    std::fflush(stdout);
  };

  // The signal thread uses the server: it is told to end and joined before
  // the server goes away.
  std::atomic<bool> exiting{false};
  auto signals = vorn::startThread([&server, &exiting, set] {
    int stops = 0;
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (exiting) return;
      if (sig == SIGHUP) {
        logLine("SIGHUP: reloading the groups file and re-hashing");
        server.reload();
        continue;
      }
      if (++stops == 1) {
        logLine("stopping; downloads in progress get 5 s to finish (signal again to quit now)");
        server.stop();
      } else {
        logLine("quitting now");
        _exit(1);
      }
    }
  });
  if (!signals) {
    logLine(signals.error().text());
    return 1;
  }
  server.run();
  exiting = true;
  pthread_kill(signals->native_handle(), SIGHUP);
  signals->join();
  logLine("stopped");
  return 0;
}
