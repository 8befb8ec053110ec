// Starting the game on Windows: the quoted command line, CreateProcessW and
// waiting for the process's end.
#include "platform/windows/process_windows.h"

#include <windows.h>

#include "platform/windows/utf16.h"

namespace vorn {

namespace {

// Owns the process handle that WindowsProcessStarter::start receives from CreateProcessW. The
// handle is closed once, either by wait() or by the destructor, and process_ being null marks it
// as already closed.
class WindowsGameProcess : public GameProcess {
 public:
  WindowsGameProcess(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  // Closing the handle does not end the game; it keeps running when this object goes away first.
  ~WindowsGameProcess() override {
    if (process_) CloseHandle(process_);
  }
  // A copy would hold the same handle and close it a second time.
  WindowsGameProcess(const WindowsGameProcess&) = delete;
  WindowsGameProcess& operator=(const WindowsGameProcess&) = delete;
  uint32_t pid() const override { return pid_; }
  void wait() override {
    // A second call returns at once, because the first one cleared process_.
    if (!process_) return;
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
  }

 private:
  HANDLE process_;
  // Still readable after wait(), but once the handle is closed Windows may give the same number to
  // another process.
  DWORD pid_;
};

}  // namespace

std::string win32ErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of &text. IGNORE_INSERTS leaves marks such as %1 as they are, since
  // no values are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) out = win::narrow(std::wstring_view(text, n));
  // The buffer comes from LocalAlloc, so it is freed here after narrow() has copied it.
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  // An unknown code has no system text; code 5 would then read "error 5".
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

std::string quoteWindowsArgument(const std::string& arg) {
  // An empty argument has to be quoted too, or it would vanish between two spaces.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Length of the current run of backslashes, held back until the next character shows whether
  // they must be doubled.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before a quote becomes three: two stand for the backslash itself, the third
      // escapes the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line += ' ';
    line += quoteWindowsArgument(a);
  }
  return line;
}

Result<std::shared_ptr<GameProcess>> WindowsProcessStarter::start(const ProcessRequest& request) {
  std::wstring app = win::widen(request.application);
  // The raw line exactly as built by the caller; CreateProcessW may write to it.
  std::wstring line = win::widen(request.commandLine.empty() ? windowsCommandLine(request.args)
                                                             : request.commandLine);
  line.push_back(L'\0');
  std::wstring dir = win::widen(request.workDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The program's path is passed apart from the line, so the line is not searched for it. No
  // handles are inherited, and an empty workDir leaves the game in the launcher's current
  // directory.
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return Error(win32ErrorText(GetLastError()));
  // Only the process handle is needed for waiting; the game's main thread runs on without this
  // one.
  CloseHandle(pi.hThread);
  return std::shared_ptr<GameProcess>(std::make_shared<WindowsGameProcess>(pi.hProcess, pi.dwProcessId));
}

}  // namespace vorn
