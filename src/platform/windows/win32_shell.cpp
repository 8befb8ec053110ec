// The Win32 shell: the window, its message loop, the queue of tasks from other
// threads, the window operations and the page's messages.
#include "platform/windows/win32_shell.h"

#include <thread>

#include "core/app/bridge.h"
#include "core/base/json.h"
#include "platform/windows/open_url.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/utf16.h"

namespace vorn {

namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr wchar_t kClassName[] = L"VornLauncherWindow";
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// The window's DPI: per monitor from Windows 10 1607 on, the system's before;
// 96 for a program that is not DPI aware.
UINT windowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto fn = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn) {
    if (UINT dpi = fn(hwnd)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

int scaleForDpi(int length, unsigned dpi) { return MulDiv(length, static_cast<int>(dpi), 96); }

POINT centredOrigin(RECT area, int width, int height) {
  return POINT{area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2};
}

Win32Shell::Win32Shell(Win32ShellOptions options, std::unique_ptr<WebViewHost> host)
    : options_(std::move(options)), host_(std::move(host)) {}

Win32Shell::~Win32Shell() {
  if (hwnd_) DestroyWindow(hwnd_);
}

Error Win32Shell::create(const AppPtr& app) {
  app_ = app;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The program's icon (resource 1) for the task bar and Alt+Tab; none in tests.
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // a second shell in one process finds it registered

  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  POINT at = centredOrigin(area, options_.width, options_.height);
  // WS_POPUP: no frame, no sizing border, no caption; the page draws everything.
  hwnd_ = CreateWindowExW(0, kClassName, win::widen(options_.title).c_str(),
                          WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, at.x, at.y, options_.width,
                          options_.height, nullptr, nullptr, instance, this);
  if (!hwnd_) return Error("window: " + win32ErrorText(GetLastError()));
  // The program is per-monitor DPI aware (its manifest says so): the window is
  // 960 x 540 at 100 % and grows with the monitor's scale, sharp at every one.
  const UINT dpi = windowDpi(hwnd_);
  if (dpi != 96) {
    const int w = scaleForDpi(options_.width, dpi), h = scaleForDpi(options_.height, dpi);
    at = centredOrigin(area, w, h);
    SetWindowPos(hwnd_, nullptr, at.x, at.y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  applyDpi(dpi, false);

  if (host_) {
    if (Error e = host_->create(hwnd_, [this](std::string text) { onPageMessage(text); }))
      return e;
    host_->resize(scaleForDpi(options_.width, dpi), scaleForDpi(options_.height, dpi));
    host_->navigate(options_.startURL);
  }
  return {};
}

void Win32Shell::applyDpi(unsigned dpi, bool resizeView) {
  const int w = scaleForDpi(options_.width, dpi), h = scaleForDpi(options_.height, dpi);
  const int r = scaleForDpi(options_.cornerRadius, dpi);
  // Rounded corners: outside the region nothing is drawn, so the desktop shows through.
  HRGN region = CreateRoundRectRgn(0, 0, w + 1, h + 1, r * 2, r * 2);
  SetWindowRgn(hwnd_, region, TRUE);  // the window owns the region from here
  if (resizeView && host_) host_->resize(w, h);
}

void Win32Shell::run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Win32Shell::post(std::function<void()> task) {
  HWND target;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    queue_.push_back(std::move(task));
    target = hwnd_;
  }
  if (target) PostMessageW(target, kRunQueued, 0, 0);
}

void Win32Shell::runQueued() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void Win32Shell::show() {
  post([this] {
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
  });
}
void Win32Shell::unminimise() {
  post([this] {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  });
}
void Win32Shell::minimise() {
  post([this] { ShowWindow(hwnd_, SW_MINIMIZE); });
}
void Win32Shell::hide() {
  post([this] { ShowWindow(hwnd_, SW_HIDE); });
}
void Win32Shell::quit() {
  post([this] { DestroyWindow(hwnd_); });
}

void Win32Shell::sendEvent(const std::string& name, const std::string& payloadJson) {
  std::string message = R"({"kind":"event","name":)" + Json(name).dump() +
                        R"(,"payload":)" + payloadJson + "}";
  post([this, message] {
    if (host_) host_->postToPage(message);
  });
}

Error Win32Shell::openURL(const std::string& url) { return openURLInBrowser(url); }

void Win32Shell::beginDrag() {
  // The page saw a primary press on a drag region: let the system move the
  // window as if the caption had been pressed where the pointer is now (the
  // move follows the pointer from that point on).
  const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!hwnd_ || !(GetAsyncKeyState(primary) & 0x8000)) return;  // released meanwhile
  POINT at{};
  GetCursorPos(&at);
  ReleaseCapture();
  SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void Win32Shell::onPageMessage(const std::string& text) {
  Json msg = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) return;
  const std::string kind = msg["kind"].get<std::string>();
  if (kind == "drag") {
    // The move runs a modal loop until the button is released: not inside the
    // web view's message callback, which must return first.
    post([this] { beginDrag(); });
    return;
  }
  if (kind != "call") return;
  if (!msg.contains("id") || !msg["id"].is_number_integer() || !msg.contains("op") ||
      !msg["op"].is_string() || !msg.contains("args") || !msg["args"].is_string())
    return;
  const int64_t id = msg["id"].get<int64_t>();
  std::string op = msg["op"].get<std::string>();
  std::string args = msg["args"].get<std::string>();
  AppPtr app = app_.lock();
  if (!app) return;
  // Each call on a task of its own: calls overlap each other and the launcher's tasks.
  std::thread([this, app, id, op = std::move(op), args = std::move(args)] {
    BridgeReply r = dispatchCall(*app, op, args);
    Json reply = {{"kind", "reply"}, {"id", id}, {"ok", r.ok}, {"json", r.json}};
    std::string text = reply.dump();
    post([this, text] {
      if (host_) host_->postToPage(text);
    });
  }).detach();
}

LRESULT CALLBACK Win32Shell::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case kRunQueued:
      if (self) self->runQueued();
      return 0;
    case WM_DPICHANGED:
      // Moved to a monitor of another scale, or the scale changed: take the
      // size and place Windows suggests, which keeps the window under the
      // pointer, and redraw the page at the new size.
      if (self && lp) {
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        self->applyDpi(HIWORD(wp), true);
      }
      return 0;
    case WM_DESTROY:
      if (self) {
        std::lock_guard lock(self->mu_);
        self->closing_ = true;
        self->hwnd_ = nullptr;
      }
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace vorn
