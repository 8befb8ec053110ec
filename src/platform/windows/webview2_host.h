// The page's web view on Windows: Microsoft Edge WebView2, driven through its
// COM interfaces. The page comes from the files compiled into the program,
// answered as the web view asks for them under the page's own origin; the
// view goes nowhere else.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/common/page_assets.h"
#include "platform/common/page_request.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/webview_host.h"

namespace vorn {

struct WebView2HostOptions {
  const PageAssets* assets = nullptr;
  std::string origin = std::string(kPageOrigin);  // ends with "/"
  // Run in every document before its own scripts (the page's bridge).
  std::string documentScript;
  // The browser's profile: cache, storage. Created when missing.
  std::wstring userDataFolder;
  WebView2RuntimeSearch runtime = defaultWebView2RuntimeSearch();
  // The view could not be made after create had returned (the runtime failed
  // on its way up). Called once, on the UI thread.
  std::function<void(const Error&)> onFailure;
};

class WebView2Host : public WebViewHost {
 public:
  explicit WebView2Host(WebView2HostOptions options);
  ~WebView2Host() override;
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  // Finds the runtime and starts it; the view itself arrives later on the UI
  // thread's message loop. Navigation and messages asked for before then wait
  // for it; messages also wait for the first page to have loaded, so that the
  // page's listeners are there to receive them.
  Error create(HWND parent, std::function<void(std::string)> onMessage) override;
  void navigate(const std::string& url) override;
  void postToPage(const std::string& json) override;
  void resize(int width, int height) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorn
