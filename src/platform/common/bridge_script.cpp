// The bridge's scripts: the page's launcher object and event service, and the
// script that delivers one event.
#include "platform/common/bridge_script.h"

#include "core/base/json.h"

namespace vorn {

namespace {

// JSON string literal of s; invalid UTF-8 is replaced rather than thrown on.
std::string literal(const std::string& s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Everything the script needs from the page's globals is captured before any
// page script runs, so a page cannot bend the bridge by replacing JSON or
// Promise later.
constexpr const char* kScript = R"JS(
(() => {
  'use strict';
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const ErrorCtor = Error;
  const PromiseCtor = Promise;
  const getStyle = window.getComputedStyle.bind(window);
TRANSPORT

  const asError = (e) => {
    if (e instanceof ErrorCtor) return new ErrorCtor(e.message);
    if (e && typeof e.message === 'string') return new ErrorCtor(e.message);
    return new ErrorCtor(String(e));
  };

  const launcher = {};
  for (const op of OPERATIONS) {
    launcher[op] = function (...args) {
      let json;
      try {
        json = stringify(args);
      } catch (e) {
        return PromiseCtor.reject(new ErrorCtor(op + ': arguments are not JSON: ' + asError(e).message));
      }
      return post({ kind: 'call', op: op, args: json }).then(
        (answer) => {
          const value = parse(answer);
          return value === null ? undefined : value;
        },
        (e) => { throw asError(e); });
    };
  }

  const registry = new Map();
  const events = {
    on(name, handler) {
      if (typeof handler !== 'function') throw new TypeError('events.on: handler must be a function');
      const key = String(name);
      let list = registry.get(key);
      if (!list) registry.set(key, (list = []));
      list.push(handler);
      return () => {
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      };
    },
  };

  // Hands an event (its payload as JSON text) to the page's handlers. Each
  // handler gets its own copy; a throwing handler does not stop the others.
  emit = (name, payloadJson) => {
    const list = registry.get(name);
    if (!list || list.length === 0) return false;
    for (const handler of list.slice()) {
      try {
        handler(parse(payloadJson));
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
    return true;
  };
  Object.defineProperty(window, '__vornEmit', { value: emit });

  window.vorn = { launcher: Object.freeze(launcher), events: Object.freeze(events) };

  // Window dragging: a single primary press on a drag region arms it; the
  // first move with only that button held asks the shell to move the window.
  let armed = false;
  const regionOf = (target) => {
    let el = target;
    while (el && el.nodeType !== 1) el = el.parentNode;
    if (!el) return '';
    return getStyle(el).getPropertyValue('--app-region').trim();
  };
  window.addEventListener('mousedown', (e) => {
    armed = e.button === 0 && e.buttons === 1 && e.detail === 1 && regionOf(e.target) === 'drag';
  }, true);
  window.addEventListener('mousemove', (e) => {
    if (!armed) return;
    armed = false;
    if (e.buttons !== 1) return;
    post({ kind: 'drag' }).catch(() => {});
  }, true);
  window.addEventListener('mouseup', () => { armed = false; }, true);
})();
)JS";

// WebKit: a script message channel whose postMessage answers with a promise
// of the reply; events arrive as scripts calling window.__vornEmit.
constexpr const char* kWebKitTransport = R"JS(
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[CHANNEL];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  let emit = null;
)JS";

// WebView2: window.chrome.webview carries texts both ways and has no replies,
// so each call gets an id and waits for {kind: "reply", id, ok, json}; events
// arrive as {kind: "event", name, payload}. Every message is JSON text.
constexpr const char* kWebView2Transport = R"JS(
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const send = webview.postMessage.bind(webview);
  const pending = new Map();
  let nextId = 1;
  let emit = null;
  const post = (message) => {
    if (message.kind !== 'call') {
      send(stringify(message));
      return PromiseCtor.resolve(null);
    }
    return new PromiseCtor((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      send(stringify({ kind: 'call', id: id, op: message.op, args: message.args }));
    });
  };
  webview.addEventListener('message', (e) => {
    let m;
    try {
      m = typeof e.data === 'string' ? parse(e.data) : e.data;
    } catch (_) {
      return;
    }
    if (!m || typeof m !== 'object') return;
    if (m.kind === 'reply') {
      const waiting = pending.get(m.id);
      if (!waiting) return;
      pending.delete(m.id);
      if (m.ok === true) waiting.resolve(typeof m.json === 'string' ? m.json : 'null');
      else waiting.reject(new ErrorCtor(String(m.json)));
    } else if (m.kind === 'event' && emit) {
      emit(String(m.name), stringify(m.payload === undefined ? null : m.payload));
    }
  });
)JS";

void replaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (std::size_t at = s.find(what); at != std::string::npos;
       at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

}  // namespace

std::string bridgeScript(const std::vector<std::string>& operations, BridgeTransport transport) {
  std::string script = kScript;
  replaceAll(script, "TRANSPORT",
             transport == BridgeTransport::WebView2 ? kWebView2Transport : kWebKitTransport);
  replaceAll(script, "OPERATIONS",
             Json(operations).dump(-1, ' ', false, Json::error_handler_t::replace));
  replaceAll(script, "CHANNEL", literal(kBridgeChannel));
  return script;
}

std::string eventScript(const std::string& name, const std::string& payloadJson) {
  return "window.__vornEmit && window.__vornEmit(" + literal(name) + ", " + literal(payloadJson) +
         ");";
}

}  // namespace vorn
