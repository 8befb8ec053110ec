// The title keeper's pass on Windows: every visible top-level window of the
// game's process gets the wanted title.
#include "platform/windows/windowtitle_windows.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/utf16.h"

namespace vorn {

namespace {

// A window that takes longer than this to take its title is given up on
// until the next pass.
constexpr UINT kSetTitleTimeoutMs = 1000;

// Everything a pass needs, handed to the one fixed callback through lParam;
// nothing outlives the pass.
struct Pass {
  DWORD pid;
  std::wstring wide;
};

BOOL CALLBACK visit(HWND hwnd, LPARAM param) {
  Pass& pass = *reinterpret_cast<Pass*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != pass.pid) return TRUE;
  if (!IsWindowVisible(hwnd)) return TRUE;
  // Read without a message: GetWindowText would send one to a window of this
  // process and wait on its thread. One character more than the wanted title
  // is enough to tell the two apart.
  std::vector<wchar_t> buf(pass.wide.size() + 2, L'\0');
  int n = InternalGetWindowText(hwnd, buf.data(), static_cast<int>(buf.size()));
  if (n < 0) n = 0;
  const bool same = std::wstring_view(buf.data(), static_cast<size_t>(n)) == pass.wide;
  // Setting a title sends the window a message and waits for its thread; a
  // hung game must not hang the keeper with it (the next pass tries again).
  DWORD_PTR ignored = 0;
  if (!same)
    SendMessageTimeoutW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pass.wide.c_str()),
                        SMTO_ABORTIFHUNG | SMTO_NORMAL, kSetTitleTimeoutMs, &ignored);
  return TRUE;
}

}  // namespace

void Win32TitleKeeper::setGameWindowTitle(uint32_t pid, const std::string& title) {
  Pass pass{pid, win::widen(title)};
  EnumWindows(visit, reinterpret_cast<LPARAM>(&pass));
}

}  // namespace vorn
