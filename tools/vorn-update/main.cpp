// vorn-update: the launcher's update run without a window, for headless
// machines, scripts and tests.
// First: on Windows it brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/config.h"
#include "core/base/context.h"
#include "core/base/os.h"
#include "core/base/task.h"
#include "core/base/version.h"
#include "core/update/updater.h"
#ifdef _WIN32
#include "platform/windows/dll_search.h"
#include "platform/windows/sysinfo_windows.h"
#include "platform/windows/utf16.h"
#else
#include "platform/linux/sysinfo_linux.h"
#endif
#include "vorn-update/progress_line.h"
#include "vorn-update/update_options.h"

namespace {

const char* kUsage = R"(Usage: vorn-update [--server=URL] [--dir=DIR] [--release-key=KEY]...
                   [--release-product=NAME] [--release-state=FILE]
                   [--json] [--version] [--help]

Brings the game folder up to date from the update server, like the launcher
does at start, and reports progress.

  --server=URL  update server base URL (default )" VORN_DEFAULT_SERVER_URL R"()
  --dir=DIR     game folder (default: the folder of this program, only when
                it holds Ostrel.exe)
  --release-key=KEY
                install only releases signed with this minisign public key
                (the "RW..." line of its .pub file; repeatable, added to the
                keys built in). Without any key the server's unsigned file
                list is used, as before.
  --release-product=NAME
                the product a signed release must name (default )" VORN_RELEASE_PRODUCT_TEXT R"()
  --release-state=FILE
                where the highest release serial seen and the keys releases
                named are kept (default: releases.json beside the launcher's
                settings.json in the per-user configuration folder)
  --json        one JSON status per line, exactly as the launcher's page gets it
  --version     print the version and exit
  --help        this text

On a terminal a progress bar is shown; otherwise one line per status.
Exit status: 0 ready, 1 error, 2 outdated launcher, 64 bad command line
(nothing done), 130 interrupted.
)";

#ifdef _WIN32
int terminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    int cols = info.srWindow.Right - info.srWindow.Left + 1;
    if (cols > 10) return cols - 1;
  }
  return 79;
}
bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

// The arguments as UTF-8: argv holds them in the ANSI code page.
std::vector<std::string> utf8Arguments(int, char**) {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return out;
  for (int i = 0; i < n; i++) out.push_back(vorn::win::narrow(wargv[i]));
  LocalFree(wargv);
  return out;
}

std::function<void()> onInterrupt;
std::atomic<bool>* interruptedFlag = nullptr;
BOOL WINAPI consoleHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
    return FALSE;
  if (interruptedFlag->exchange(true)) _exit(130);
  onInterrupt();
  return TRUE;
}
#else
int terminalWidth() {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) return ws.ws_col - 1;
  return 79;
}
bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }
std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
#endif

// The exit status that matches the last status printed; 130 only for a run
// that Ctrl-C ended before it could print a final one.
int exitStatus(const vorn::Status& last, bool interrupted) {
  if (last.Stage == vorn::stage::ready) return 0;
  if (last.Stage == vorn::stage::outdated) return 2;
  if (last.Stage == vorn::stage::error) return 1;
  return interrupted ? 130 : 1;
}


// What the run's statuses, the server callback and the signal task share.
struct Output {
  std::timed_mutex m;  // statuses come from the run's thread and the checking workers
  vorn::Status last;
  bool barShown = false;
  std::atomic<bool> interrupted{false};
  std::atomic<bool> finished{false};  // tells the signal task to end
};

// --help, --version and a bad command line are answered without a run: the
// exit status then, or nothing when the run goes ahead.
std::optional<int> answerWithoutRun(const vorn::Result<vorn::update::UpdateOptions>& opts) {
  if (!opts) {
    std::fprintf(stderr, "vorn-update: %s\n%s\n", opts.error().text().c_str(),
                 vorn::update::usageLine().c_str());
    return 64;  // EX_USAGE: nothing was done
  }
  if (opts->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (opts->version) {
    std::printf("vorn-update %s\n", vorn::versionText().c_str());
    return 0;
  }
  return std::nullopt;
}

// Ctrl-C cancels the run's context: the run stops its requests, deletes its
// package file and returns. A second one quits at once.
#ifdef _WIN32
void watchInterrupts(const vorn::CancelFunc& cancel, Output& out) {
  onInterrupt = cancel;
  interruptedFlag = &out.interrupted;
  SetConsoleCtrlHandler(consoleHandler, TRUE);
}
void stopWatchingInterrupts() { SetConsoleCtrlHandler(consoleHandler, FALSE); }
#else
// Takes SIGINT and SIGTERM on a task of its own; the task, or the error that
// kept it from starting (then the signals keep their default action).
vorn::Result<std::thread> watchInterrupts(const vorn::CancelFunc& cancel,
                                          const std::shared_ptr<Output>& out) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto signals = vorn::startThread([set, cancel, out] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (out->finished) return;
      if (out->interrupted.exchange(true)) {
        // Quit at once, with the status that matches what was printed last;
        // an output that is stuck is not waited for long.
        int code = 130;
        if (out->m.try_lock_for(std::chrono::milliseconds(500))) code = exitStatus(out->last, true);
        _exit(code);
      }
      cancel();
    }
  });
  if (!signals) {
    // Nobody to take the signals: they keep their default action and end the program.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::fprintf(stderr, "vorn-update: %s\n", signals.error().text().c_str());
  }
  return signals;
}
void stopWatchingInterrupts(vorn::Result<std::thread>& signals, Output& out) {
  if (signals) {
    // The signal task ends on the next signal it takes; this one is for it alone.
    out.finished = true;
    pthread_kill(signals->native_handle(), SIGTERM);
    signals->join();
  }
}
#endif

// One status as this output shows it: a JSON line, the progress bar on a
// terminal, or a plain line.
void printStatus(Output& out, bool json, bool tty, const vorn::Status& s) {
  std::lock_guard<std::timed_mutex> lock(out.m);
  out.last = s;
  if (json) {
    std::printf("%s\n", vorn::update::jsonLine(s).c_str());
  } else if (tty) {
    std::printf("\r%s", vorn::update::progressLine(s, terminalWidth()).c_str());
    out.barShown = true;
    bool final = s.Stage == vorn::stage::ready || s.Stage == vorn::stage::error ||
                 s.Stage == vorn::stage::outdated;
    if (final) {
      std::printf("\n");
      out.barShown = false;
    }
  } else {
    std::printf("%s\n", vorn::update::plainLine(s).c_str());
  }
  std::fflush(stdout);
}

// A server gone offline, said on standard error (a JSON run only prints statuses).
void reportServer(Output& out, bool json, const std::string& serverURL, bool online) {
  if (json) return;
  std::lock_guard<std::timed_mutex> lock(out.m);
  if (!online) {
    if (out.barShown) std::printf("\n");
    out.barShown = false;
    std::fprintf(stderr, "vorn-update: server %s is offline\n", serverURL.c_str());
  }
}

// Ends the output of a finished run and gives its exit status. The status
// follows the last one printed: a Ctrl-C that came while the last installation
// ran to its end does not undo "ready". The caller holds out.m.
int finishOutput(Output& out, bool json) {
  if (out.barShown) std::printf("\n");
  std::fflush(stdout);
  int code = exitStatus(out.last, out.interrupted);
  if (code == 130 && !json) std::fprintf(stderr, "vorn-update: interrupted\n");
  return code;
}
}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
#ifdef _WIN32
  vorn::restrictDllSearch();
  // Thai statuses and paths print as UTF-8 on the console.
  SetConsoleOutputCP(CP_UTF8);
#endif
  std::vector<std::string> argList = utf8Arguments(argc, argv);
  if (argList.empty()) argList.push_back("vorn-update");
  auto opts = vorn::update::parseUpdateOptions(argList);
  if (std::optional<int> status = answerWithoutRun(opts)) return *status;
  const bool json = opts->json;
  const vorn::Config cfg = opts->config;
  // The HTTP library's global set-up is not thread-safe: it runs here, before
  // the run starts its tasks.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto out = std::make_shared<Output>();
  auto [ctx, cancel] = vorn::Context::withCancel(vorn::Context::background());
#ifdef _WIN32
  watchInterrupts(cancel, *out);
#else
  auto signals = watchInterrupts(cancel, out);
#endif

  const bool tty = !json && stdoutIsTerminal();
  auto emit = [&](const vorn::Status& s) { printStatus(*out, json, tty, s); };
  auto onServer = [&](bool online) { reportServer(*out, json, cfg.ServerURL, online); };
  if (!json)
    std::fprintf(stderr, "vorn-update: updating %s from %s\n", cfg.GameDir.c_str(),
                 cfg.ServerURL.c_str());

  vorn::Updater updater =
      vorn::NewUpdater(cfg, emit, onServer, [] { return vorn::volumeSerial(); });
  updater.Run(ctx);

  std::lock_guard<std::timed_mutex> lock(out->m);
  int code = finishOutput(*out, json);
#ifdef _WIN32
  stopWatchingInterrupts();
#else
  stopWatchingInterrupts(signals, *out);
#endif
  return code;
}
