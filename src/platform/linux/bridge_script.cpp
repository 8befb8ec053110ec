// The bridge's scripts: the page's launcher object and event service, and the
// script that delivers one event.
#include "platform/linux/bridge_script.h"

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
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[CHANNEL];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const ErrorCtor = Error;
  const PromiseCtor = Promise;
  const getStyle = window.getComputedStyle.bind(window);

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

  // Native code calls this with the event's name and payload as JSON text.
  // Each handler gets its own copy; a throwing handler does not stop the others.
  Object.defineProperty(window, '__vornEmit', {
    value: (name, payloadJson) => {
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
    },
  });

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

// Edits s in place, from left to right. what must not be empty: find matches an empty text at
// every position, so the loop would not end.
void replaceAll(std::string& s, const std::string& what, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement that contains what is not
  // expanded again. Replacing "a" with "aa" in "ba" matches at 1, resumes at 3 and ends with
  // "baa".
  for (std::size_t at = s.find(what); at != std::string::npos;
       at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

}  // namespace

// Fills the template's two placeholder words with JSON, which is also valid JavaScript there. The
// words are matched as plain text anywhere, even in script comments or inside longer words, so new
// template text must not use them for anything else.
std::string bridgeScript(const std::vector<std::string>& operations) {
  std::string script = kScript;
  // The names become an array literal, such as ["a","b"], that the script's for loop walks; an
  // empty list gives [] and a launcher object without operations. The CHANNEL pass below also
  // scans these names, so none may contain that word.
  replaceAll(script, "OPERATIONS",
             Json(operations).dump(-1, ' ', false, Json::error_handler_t::replace));
  // The shell must register its message handler under this same name. Otherwise the script finds
  // no channel and returns before it defines window.vorn or window.__vornEmit.
  replaceAll(script, "CHANNEL", literal(kBridgeChannel));
  return script;
}

// The payload is JSON text wrapped in a second layer of quoting: {"a":1} is written as
// "{\"a\":1}". The page function therefore receives a string and parses it afresh for each
// handler.
std::string eventScript(const std::string& name, const std::string& payloadJson) {
  // The guard makes the script do nothing where window.__vornEmit is not defined, instead of
  // throwing on a call to undefined.
  return "window.__vornEmit && window.__vornEmit(" + literal(name) + ", " + literal(payloadJson) +
         ");";
}

}  // namespace vorn
