// The script that gives the page its launcher object and event service, and
// the scripts that hand events to it. Script texts only; no WebKit here.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// Name of the script message channel the page posts its calls on.
inline constexpr const char* kBridgeChannel = "vorn";

// Run at document start in the top frame. Defines
//   window.vorn = { launcher: { <op>(...args) -> Promise, ... },
//                   events: { on(name, handler) -> unsubscribe function } }
// and, when a press on a point whose --app-region is "drag" is followed by a
// move with only the primary button held, posts a drag request.
//
// A call posts {kind: "call", op, args: <JSON array text>}; the native reply is
// the answer's JSON text ("null" for none) or a rejection whose message is the
// error text. A drag request posts {kind: "drag"}.
std::string bridgeScript(const std::vector<std::string>& operations);

// A script that hands one event to every handler the page registered for name.
// Both texts travel as JSON string literals, so nothing in them can run as code.
std::string eventScript(const std::string& name, const std::string& payloadJson);

}  // namespace vorn
