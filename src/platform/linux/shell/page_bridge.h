// The page's side door to the launcher: the script that defines window.vorn,
// and the script messages it posts (operation calls, drag requests).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "platform/linux/shell/glib_handle.h"

namespace vorn {

class PageBridge {
 public:
  // Calls go to app while it exists; a drag request calls onDrag on the UI thread.
  PageBridge(std::weak_ptr<App> app, std::function<void()> onDrag)
      : app_(std::move(app)), onDrag_(std::move(onDrag)) {}

  // A content manager that gives the page its bridge script and routes the
  // page's messages here. This object must outlive it.
  GObjectPtr<WebKitUserContentManager> newContentManager();

  // Hands one event to the page's handlers; script comes from eventScript().
  static void runEventScript(WebKitWebView* view, const std::string& script);

 private:
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, PageBridge* self);
  // Runs the call on a task of its own; the reply goes back on the UI thread.
  void startCall(JSCValue* message, WebKitScriptMessageReply* reply);

  std::weak_ptr<App> app_;
  std::function<void()> onDrag_;
};

}  // namespace vorn
