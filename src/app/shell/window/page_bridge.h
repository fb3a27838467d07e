// The page's command bridge in the window: the script message handler "brisvale" with reply.
//
// The page posts {cmd, args}; the handler reads the invocation out of it and hands it to
// `dispatch_command_entry`. The reply comes back on the main thread as the envelope object
// {"ok":…,"value"|"error":…}, so the page's promise always settles.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "app/shell/window/gtk_shell.h"

namespace brisvale::app {

// The name the page posts to: window.webkit.messageHandlers.brisvale.
inline constexpr const char* kBridgeHandlerName = "brisvale";

// The JavaScript value of an envelope's JSON text. Text the engine cannot read becomes the
// "workspace unavailable" failure envelope rather than nothing, which would leave the page
// waiting for an answer that never comes.
JSCValue* envelope_value(JSCContext* js, std::string_view envelope);

// Registers the handler on `content`; every invocation is dispatched through `shell`, which
// outlives the window.
void connect_page_bridge(WebKitUserContentManager* content, GtkShell& shell);

}  // namespace brisvale::app
