// What the Win32 shell needs of a web view. The window, its message loop, the
// hand-over and the page bridge depend only on this, so they run and are
// tested without a browser engine.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/base/error.h"

namespace vorn {

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Creates the view filling parent, on the UI thread. onMessage gets every
  // text the page posts, on the UI thread, in order.
  virtual Error create(HWND parent, std::function<void(std::string)> onMessage) = 0;
  virtual void navigate(const std::string& url) = 0;
  // Delivers a JSON text to the page's message listener (UI thread).
  virtual void postToPage(const std::string& json) = 0;
  virtual void resize(int width, int height) = 0;
};

}  // namespace vorn
