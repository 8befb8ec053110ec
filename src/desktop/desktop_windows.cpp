// The launcher on Windows: a Win32 window with Microsoft Edge WebView2.
#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <thread>

#include "core/app/bridge.h"
#include "desktop/desktop.h"
#include "platform/common/bridge_script.h"
#include "platform/common/page_assets.h"
#include "platform/windows/dll_search.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/single_instance.h"
#include "platform/windows/sysinfo_windows.h"
#include "platform/windows/utf16.h"
#include "platform/windows/webview2_host.h"
#include "platform/windows/win32_shell.h"
#include "platform/windows/windowtitle_windows.h"

namespace vorn {

namespace {

constexpr char kSingleInstanceId[] = "vorn-launcher-3f6c2a91";
constexpr char kTitle[] = "Vorn Launcher";

// A GUI program has no console to print to: what ends the launcher is also
// shown in a message box.
void showError(const std::string& text) {
  MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(kTitle).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// %LocalAppData%\VornLauncher\WebView2: the browser's cache and storage, kept
// apart from the settings in %AppData% (they need no roaming).
std::wstring webViewDataFolder() {
  PWSTR raw = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &raw)) && raw)
    out = std::wstring(raw) + L"\\VornLauncher\\WebView2";
  CoTaskMemFree(raw);
  return out;
}

std::string currentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, dir.data());
  dir.resize(n);
  return win::narrow(dir);
}

}  // namespace

std::vector<std::string> desktopArguments(int, char**) {
  // argv holds the arguments in the ANSI code page; the wide command line
  // holds every character.
  std::vector<std::string> out;
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return out;
  for (int i = 0; i < n; i++) out.push_back(win::narrow(wargv[i]));
  LocalFree(wargv);
  return out;
}

Platform desktopPlatform() {
  Platform platform;
  platform.volumeSerial = [] { return volumeSerial(); };
  platform.processStarter = std::make_shared<WindowsProcessStarter>();
  platform.windowTitles = std::make_shared<Win32TitleKeeper>();
  return platform;
}

int runDesktop(const AppPtr& app, int argc, char** argv, const LogLine& log) {
  restrictDllSearch();
  // A later start hands its arguments to the running launcher, which comes to
  // the front, and ends.
  std::vector<std::string> args = desktopArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  std::weak_ptr<App> weakApp = app;
  Result<SingleInstance::Acquired> lock =
      SingleInstance::acquire(kSingleInstanceId, args, currentDirectory(),
                              [weakApp](std::vector<std::string> later, std::string dir) {
                                if (auto a = weakApp.lock()) a->onSecondInstance(later, dir);
                              });
  if (!lock) {
    // Without the lock the launcher still runs; two of them only race for
    // the game folder, which the updater guards against anyway.
    log("single instance: " + lock.error().text());
  } else if (lock->handedOver) {
    return 0;
  }

  bool viewFailed = false;
  std::shared_ptr<Win32Shell> shell;
  WebView2HostOptions view;
  view.assets = &pageAssets();
  view.documentScript = bridgeScript(bridgeOperations(), BridgeTransport::WebView2);
  view.userDataFolder = webViewDataFolder();
  view.onFailure = [&](const Error& e) {
    viewFailed = true;
    log(e.text());
    showError(e.text());
    if (shell) shell->quit();
  };
  Win32ShellOptions window;
  window.title = kTitle;
  shell = std::make_shared<Win32Shell>(window, std::make_unique<WebView2Host>(std::move(view)));

  // Page calls may arrive as soon as the page loads: the launcher knows its
  // shell before the window exists.
  app->bindShell(shell);
  if (Error e = shell->create(app)) {
    log(e.text());
    showError(e.text());
    return 1;
  }
  shell->show();
  std::thread([app, shell] { app->startup(shell); }).detach();
  shell->run();
  app->shutdown();
  return viewFailed ? 1 : 0;
}

}  // namespace vorn
