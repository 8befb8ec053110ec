// The desktop shell on Windows: a frameless, fixed 960 x 540 window with
// rounded, transparent corners, centred on the screen, hosting the page in a
// web view; the launcher's window operations and events reach it from any
// thread through one ordered queue run on the UI thread.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/app/app.h"
#include "core/app/shell.h"
#include "platform/common/page_request.h"
#include "platform/windows/webview_host.h"

namespace vorn {

struct Win32ShellOptions {
  std::string title = "Vorn Launcher";
  int width = 960;
  int height = 540;
  int cornerRadius = 16;
  std::string startURL = std::string(kPageOrigin) + std::string(kStartPage);
};

class Win32Shell : public Shell {
 public:
  Win32Shell(Win32ShellOptions options, std::unique_ptr<WebViewHost> host);
  ~Win32Shell() override;

  // Creates the window and the view (UI thread).
  Error create(const AppPtr& app);
  // Runs the message loop until quit; returns on the UI thread.
  void run();
  HWND window() const { return hwnd_; }

  // Shell: callable from any thread.
  void show() override;
  void unminimise() override;
  void minimise() override;
  void hide() override;
  void quit() override;
  void sendEvent(const std::string& name, const std::string& payloadJson) override;
  Error openURL(const std::string& url) override;

  // Runs task on the UI thread after every task posted before it.
  void post(std::function<void()> task);
  // A text the page posted: {"kind":"call","id":N,"op":"...","args":"[...]"}
  // or {"kind":"drag"}. Public for the host and for tests.
  void onPageMessage(const std::string& text);

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void runQueued();
  void beginDrag();
  // The window's region and the view's size for the monitor's DPI.
  void applyDpi(unsigned dpi, bool resizeView);

  Win32ShellOptions options_;
  std::unique_ptr<WebViewHost> host_;
  std::weak_ptr<App> app_;
  HWND hwnd_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
};

// The window's top-left corner that centres a width x height window on the
// work area [left, top, right, bottom).
POINT centredOrigin(RECT workArea, int width, int height);
// A length of the 96-DPI layout at another DPI.
int scaleForDpi(int length, unsigned dpi);

}  // namespace vorn
