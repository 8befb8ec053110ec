// The script that gives the page its launcher object and event service, and
// the scripts that hand events to it. Script texts only; no web view here.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// Name of the script message channel the page posts its calls on.
inline constexpr const char* kBridgeChannel = "vorn";

// How the page's messages reach the native side and back.
enum class BridgeTransport {
  WebKit,    // window.webkit.messageHandlers[kBridgeChannel]; replies as promises
  WebView2,  // window.chrome.webview; replies and events as posted JSON texts
};

// Run at document start in the top frame. Defines
//   window.vorn = { launcher: { <op>(...args) -> Promise, ... },
//                   events: { on(name, handler) -> unsubscribe function } }
// and, when a press on a point whose --app-region is "drag" is followed by a
// move with only the primary button held, posts a drag request.
//
// A call posts {kind: "call", op, args: <JSON array text>}; the native reply is
// the answer's JSON text ("null" for none) or a rejection whose message is the
// error text. A drag request posts {kind: "drag"}. Over WebView2 a call also
// carries an id, and the native side answers it with
// {kind: "reply", id, ok, json}: json is the answer's JSON text when ok, the
// error text otherwise; events come as {kind: "event", name, payload}.
std::string bridgeScript(const std::vector<std::string>& operations,
                         BridgeTransport transport = BridgeTransport::WebKit);

// A script that hands one event to every handler the page registered for name
// (the WebKit transport; WebView2 posts events as messages).
// Both texts travel as JSON string literals, so nothing in them can run as code.
std::string eventScript(const std::string& name, const std::string& payloadJson);

}  // namespace vorn
