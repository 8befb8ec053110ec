// What the launcher asks of the desktop shell that hosts its page. The Linux
// shell implements it with GTK/WebKitGTK, the Windows shell with Win32 and
// WebView2; tests use a recording fake.
#pragma once

#include <string>

#include "core/base/error.h"

namespace vorn {

class Shell {
 public:
  virtual ~Shell() = default;
  // Window operations; callable from any thread (the shell moves them to its UI thread).
  virtual void show() = 0;
  virtual void unminimise() = 0;
  virtual void minimise() = 0;
  virtual void hide() = 0;
  virtual void quit() = 0;
  // Hands an event to the page; payloadJson is already serialised by the sender.
  virtual void sendEvent(const std::string& name, const std::string& payloadJson) = 0;
  // Opens a URL in the user's default browser.
  virtual Error openURL(const std::string& url) = 0;
};

}  // namespace vorn
