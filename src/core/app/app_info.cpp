// The launcher's operations on the server's info document and its links.
#include <mutex>

#include "core/app/app.h"
#include "core/app/messages.h"
#include "core/base/log.h"
#include "core/info/info.h"

namespace vorn {

void App::refreshInfo() {
  ContextPtr rc = runCtx ? runCtx : Context::background();
  auto doc = fetchRemoteInfo(rc, cfg.ServerURL);
  if (!doc) return;  // the built-in content stays; nothing to tell the player

  // Keeps this "server" in snapshot order with those of the update run.
  std::lock_guard order(eventMu);
  LauncherInfo infoCopy;
  ServerState serverCopy;
  {
    std::lock_guard lock(mu);
    merge(info, *doc);
    if (doc->Players && *doc->Players >= 0) server.Players = *doc->Players;
    infoCopy = info;
    serverCopy = server;
  }
  sendEvent("info", Json(infoCopy));
  sendEvent("server", Json(serverCopy));
}

Error App::OpenLink(const std::string& key) {
  std::string url;
  {
    std::lock_guard lock(mu);
    auto it = info.Links.find(key);
    if (it != info.Links.end()) url = it->second;
  }
  if (url.empty()) return Error(msg::kLinkNotSet);
  return OpenURL(url);
}

Error App::OpenURL(const std::string& url) {
  if (!isWebURL(url)) return Error(msg::kLinkInvalid);
  // What happens in the browser hand-over is not the page's concern; a
  // failure goes to the log.
  if (ctx) {
    if (Error e = ctx->openURL(url)) logLine("open " + url + ": " + e.text());
  }
  return {};
}

}  // namespace vorn
