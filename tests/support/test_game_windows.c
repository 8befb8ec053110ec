/* A stand-in for the game on Windows. Started as "Ostrel.exe Vorn_Run" it
 * writes its command line and working directory (UTF-8) to "started.txt" in
 * its working directory. With "window" in the file "mode" beside it, it also
 * shows a top-level window titled "Ostrel", a hidden one titled "hidden", sets
 * its own title back to "Ostrel" after 300 ms, and after 1200 ms writes both
 * windows' titles to "titles.txt" before it exits. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static void writeUtf8(FILE* f, const wchar_t* text) {
  char buf[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, sizeof buf, NULL, NULL);
  if (n > 0) fputs(buf, f);
}

static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

int main(void) {
  wchar_t cwd[1024];
  GetCurrentDirectoryW(1024, cwd);
  FILE* f = _wfopen(L"started.txt", L"wb");
  if (!f) return 3;
  writeUtf8(f, GetCommandLineW());
  fputs("\n", f);
  writeUtf8(f, cwd);
  fclose(f);

  char mode[32] = {0};
  FILE* m = _wfopen(L"mode", L"rb");
  if (m) {
    fread(mode, 1, sizeof mode - 1, m);
    fclose(m);
  }
  if (strncmp(mode, "window", 6) != 0) return 0;

  WNDCLASSW wc = {0};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.lpszClassName = L"VornTestGame";
  RegisterClassW(&wc);
  HWND shown = CreateWindowW(L"VornTestGame", L"Ostrel", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                             NULL, NULL, wc.hInstance, NULL);
  HWND hidden = CreateWindowW(L"VornTestGame", L"hidden", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                              NULL, NULL, wc.hInstance, NULL);
  ShowWindow(shown, SW_SHOWNOACTIVATE);
  DWORD start = GetTickCount();
  int reset = 0;
  while (GetTickCount() - start < 1200) {
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (!reset && GetTickCount() - start > 300) {
      SetWindowTextW(shown, L"Ostrel");  /* the game resets its own title */
      reset = 1;
    }
    Sleep(10);
  }
  wchar_t title[256];
  FILE* t = _wfopen(L"titles.txt", L"wb");
  if (!t) return 3;
  GetWindowTextW(shown, title, 256);
  writeUtf8(t, title);
  fputs("\n", t);
  GetWindowTextW(hidden, title, 256);
  writeUtf8(t, title);
  fclose(t);
  return 0;
}
