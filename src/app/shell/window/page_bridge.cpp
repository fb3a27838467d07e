/*
 * Turns a script message from the page into a command invocation and carries the command's answer
 * back as a JavaScript envelope. The signal handler reads the message on the main thread, answers
 * at once if it is unreadable, and otherwise passes the invocation to the dispatcher with a reply
 * channel. That channel may be used after the handler has returned, so it holds its own references
 * to the WebKit reply and the JavaScript context and posts the answer back to the main thread,
 * where they are released.
 */
#include "app/shell/window/page_bridge.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/dispatch/dispatcher.h"
#include "app/shell/shell_texts.h"

namespace brisvale::app {
namespace {

// Copies the text and frees the GLib allocation, so the caller must own the pointer; null gives an
// empty string.
std::string take_string(char* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Reads the invocation out of the page's message {cmd, args}. A typed array or an ArrayBuffer as
// `args` is a raw byte payload; anything else is passed on as its JSON text.
std::optional<std::pair<std::string, InvokePayload>> read_message(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  std::optional<std::string> name;
  // A command name that is not a string, or is absent, makes the whole message unreadable.
  if (jsc_value_is_string(cmd)) name = take_string(jsc_value_to_string(cmd));
  g_object_unref(cmd);
  if (!name) return std::nullopt;

  JSCValue* args = jsc_value_object_get_property(message, "args");
  InvokePayload payload;
  if (jsc_value_is_typed_array(args)) {
    gsize count = 0;
    auto* data = static_cast<const uint8_t*>(jsc_value_typed_array_get_data(args, &count));
    // The count above is in elements while the copy needs bytes: three 16-bit elements give a
    // count of 3 but a size of 6.
    gsize size = jsc_value_typed_array_get_size(args);
    payload = BytesPayload{std::vector<uint8_t>(data, data + size)};
  } else if (jsc_value_is_array_buffer(args)) {
    gsize size = 0;
    auto* data = static_cast<const uint8_t*>(jsc_value_array_buffer_get_data(args, &size));
    payload = BytesPayload{std::vector<uint8_t>(data, data + size)};
  } else {
    // Undefined has no JSON text, so absent arguments become the JSON text null, as does a value
    // that cannot be serialised.
    char* json = jsc_value_is_undefined(args) ? nullptr : jsc_value_to_json(args, 0);
    payload = JsonPayload{json ? take_string(json) : std::string("null")};
  }
  g_object_unref(args);
  return std::make_pair(std::move(*name), std::move(payload));
}

// The page's answer, sent on the main thread.
void reply_to_page(WebKitScriptMessageReply* reply, JSCContext* js, const CommandReply& answer) {
  JSCValue* value = envelope_value(js, reply_envelope(answer));
  webkit_script_message_reply_return_value(reply, value);
  // The reply keeps its own reference to the value, so the one created here is dropped.
  g_object_unref(value);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  JSCContext* js = jsc_value_get_context(message);
  auto invocation = read_message(message);
  if (!invocation) {
    reply_to_page(reply, js, CommandReply::failure("The command call could not be read."));
    // TRUE tells WebKit that the message is handled, whether the answer was sent already or
    // follows later.
    return TRUE;
  }
  // Both references must be taken before dispatching: WebKit only lends the reply and the context
  // for this call.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  ReplyChannel channel([reply, js](CommandReply answer) {
    run_on_main_thread([reply, js, answer = std::move(answer)] {
      reply_to_page(reply, js, answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  dispatch_command_entry(*shell, Invocation{std::move(invocation->first), std::move(invocation->second),
                                            std::move(channel)});
  return TRUE;
}

}  // namespace

JSCValue* envelope_value(JSCContext* js, std::string_view envelope) {
  const std::string text(envelope);
  // The text is copied into a std::string first because the engine needs a terminating null, which
  // a string_view does not promise.
  if (JSCValue* value = jsc_value_new_from_json(js, text.c_str())) return value;
  // The engine keeps the parse error as the context's pending exception; the page must not see it.
  jsc_context_clear_exception(js);
  const std::string fallback = reply_envelope(CommandReply::failure(kWorkspaceUnavailable));
  if (JSCValue* value = jsc_value_new_from_json(js, fallback.c_str())) return value;
  jsc_context_clear_exception(js);
  // Last resort when even the fallback envelope does not parse: the page receives null instead of
  // an envelope.
  return jsc_value_new_null(js);
}

void connect_page_bridge(WebKitUserContentManager* content, GtkShell& shell) {
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  // The signal is connected before the handler is registered, so no message can arrive without a
  // receiver. The detail after "::" limits it to this handler's name.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
}

}  // namespace brisvale::app
