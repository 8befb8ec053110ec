// vorn-launcher.exe on a system without the WebView2 runtime (Wine is one):
// it says so in a message box and, once the user has read it, ends with a
// non-zero status instead of crashing or hanging.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows/utf16.h"

namespace {

struct Found {
  DWORD pid;
  HWND box = nullptr;
};

// The launcher's message box: a dialog of its process titled like the launcher.
BOOL CALLBACK findBox(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[16] = {}, title[64] = {};
  GetClassNameW(w, cls, 16);
  GetWindowTextW(w, title, 64);
  if (pid == f->pid && std::wstring(cls) == L"#32770" && std::wstring(title) == L"Vorn Launcher") {
    f->box = w;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collectText(HWND w, LPARAM lp) {
  wchar_t text[1024] = {};
  GetWindowTextW(w, text, 1024);
  *reinterpret_cast<std::wstring*>(lp) += std::wstring(text) + L"\n";
  return TRUE;
}

TEST(LauncherWithoutRuntime, ShowsWhyAndEndsWithAnError) {
  std::wstring cmd = L"\"" + vorn::win::widen(VORN_LAUNCHER) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  Found found{pi.dwProcessId};
  for (int i = 0; i < 600 && !found.box; i++) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    EnumWindows(findBox, reinterpret_cast<LPARAM>(&found));
  }
  ASSERT_TRUE(found.box) << "no message box within 60 s";
  std::wstring text;
  EnumChildWindows(found.box, collectText, reinterpret_cast<LPARAM>(&text));
  EXPECT_NE(text.find(L"WebView2 Runtime is not installed"), std::wstring::npos)
      << vorn::win::narrow(text);
  // The user presses OK.
  PostMessageW(found.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0) << "still running after OK";
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  EXPECT_EQ(status, 1u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
