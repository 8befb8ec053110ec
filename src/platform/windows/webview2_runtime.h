// Finding and starting the installed Microsoft Edge WebView2 runtime (the
// "Evergreen" one Windows keeps up to date) without Microsoft's loader DLL.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "core/base/error.h"
#include "platform/windows/webview2_api.h"

namespace vorn {

// Where to look. The runtime's updater records the installed version ("pv")
// under a client key per machine (HKLM, 32-bit view) or per user (HKCU); the
// runtime then sits in <install root>\Microsoft\EdgeWebView\Application\<pv>.
struct WebView2RuntimeSearch {
  struct Key {
    HKEY root;
    std::wstring path;
  };
  std::vector<Key> clientKeys;
  std::vector<std::wstring> installRoots;
};

// The machine's places: both registry hives with and without WOW6432Node, and
// Program Files (x86), Program Files and the user's local application data.
WebView2RuntimeSearch defaultWebView2RuntimeSearch();

struct WebView2Runtime {
  std::string version;     // "120.0.2210.91"
  std::wstring clientDll;  // ...\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
};

// The newest installed runtime whose client DLL exists. A recorded version of
// "0.0.0.0" means uninstalled; one older than kWebView2MinimumVersion is
// passed over (its entry point may differ) and named in the error, which
// says what the user can do.
Result<WebView2Runtime> findWebView2Runtime(const WebView2RuntimeSearch& where);

// The oldest runtime whose entry point this launcher calls.
extern const char* const kWebView2MinimumVersion;

// The text shown when no runtime can be started.
extern const char* const kWebView2MissingText;

// Starts creating a WebView2 environment whose data lives in userDataFolder;
// handler is called later on this thread's message loop. Uses the runtime
// found by where and its own entry point; when that fails, WebView2Loader.dll
// beside the program if there is one. An error when
// neither can start, handler then is never called.
Error startWebView2Environment(
    const WebView2RuntimeSearch& where, const std::wstring& userDataFolder,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace vorn
