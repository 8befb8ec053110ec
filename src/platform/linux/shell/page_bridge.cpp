// The page's script messages: operation calls with their replies, and drag
// requests.
#include "platform/linux/shell/page_bridge.h"

#include <optional>
#include <utility>

#include "core/app/bridge.h"
#include "platform/common/bridge_script.h"
#include "platform/linux/shell/main_loop.h"
#include "platform/linux/shell/signal.h"

namespace vorn {

namespace {

using ReplyPtr = GHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// A string property of a message object, or nothing.
std::optional<std::string> textProperty(JSCValue* message, const char* name) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(message, name));
  if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
  return std::string(GCharPtr(jsc_value_to_string(v.get())).get());
}

}  // namespace

GObjectPtr<WebKitUserContentManager> PageBridge::newContentManager() {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  connectSignal(content.get(), signal.c_str(), onScriptMessage, this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         kBridgeChannel, nullptr);
  const std::string script = bridgeScript(bridgeOperations());
  GHandle<WebKitUserScript, webkit_user_script_unref> user(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), user.get());
  return content;
}

void PageBridge::runEventScript(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean PageBridge::onScriptMessage(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, PageBridge* self) {
  std::string kind;
  if (jsc_value_is_object(message)) kind = textProperty(message, "kind").value_or("");
  if (kind == "call") {
    self->startCall(message, reply);
  } else if (kind == "drag") {
    if (self->onDrag_) self->onDrag_();
    GObjectPtr<JSCValue> none(jsc_value_new_null(jsc_value_get_context(message)));
    webkit_script_message_reply_return_value(reply, none.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, "bridge: unknown message");
  }
  return TRUE;
}

void PageBridge::startCall(JSCValue* message, WebKitScriptMessageReply* reply) {
  std::optional<std::string> op = textProperty(message, "op");
  std::optional<std::string> args = textProperty(message, "args");
  if (!op || !args) {
    webkit_script_message_reply_return_error_message(reply, "bridge: malformed call");
    return;
  }
  auto app = app_.lock();
  if (!app) {
    webkit_script_message_reply_return_error_message(reply, "bridge: launcher is gone");
    return;
  }

  // The reply and the message's JS context are only touched on the UI thread;
  // the call's task only carries them.
  struct Pending {
    ReplyPtr reply;
    GObjectPtr<JSCValue> message;
    BridgeReply result;
  };
  auto pending =
      std::make_shared<Pending>(Pending{ReplyPtr(webkit_script_message_reply_ref(reply)),
                                        GObjectPtr<JSCValue>(JSC_VALUE(g_object_ref(message))),
                                        {}});
  auto finish = [](const Pending& pd) {
    if (pd.result.ok) {
      // The answer travels as its JSON text and the page script parses it, so
      // the record arrives exactly as the launcher wrote it (key order included).
      GObjectPtr<JSCValue> value(
          jsc_value_new_string(jsc_value_get_context(pd.message.get()), pd.result.json.c_str()));
      webkit_script_message_reply_return_value(pd.reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(pd.reply.get(), pd.result.json.c_str());
    }
  };
  const std::string name = *op;
  // The task hands its reference on, so the last one is always dropped on the UI thread.
  bool started =
      runTask([app, pending, finish, op = std::move(*op), args = std::move(*args)]() mutable {
        pending->result = dispatchCall(*app, op, args);
        runOnMainLoop([pending = std::move(pending), finish] { finish(*pending); });
      });
  if (!started) {
    pending->result = BridgeReply{false, "bridge: cannot start a task for " + name};
    finish(*pending);
  }
}

}  // namespace vorn
