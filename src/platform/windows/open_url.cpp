// Opening a web address with the user's default browser on Windows.
#include "platform/windows/open_url.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/process_windows.h"
#include "platform/windows/utf16.h"

namespace vorn {

Error openURLInBrowser(const std::string& url) {
  HINSTANCE r = ShellExecuteW(nullptr, L"open", win::widen(url).c_str(), nullptr, nullptr,
                              SW_SHOWNORMAL);
  // Values above 32 mean success; the rest are old-style error codes.
  if (reinterpret_cast<INT_PTR>(r) <= 32) return Error("open " + url + ": " + win32ErrorText(GetLastError()));
  return {};
}

}  // namespace vorn
