// The window `main`: a GTK window holding a WebKitGTK web view that shows the embedded page.
//
// The page is served from brisvale://localhost/ by a custom scheme registered secure and
// CORS-enabled, with its content types (in the response's own header set, beside nosniff) and its
// content security policy. A user script marks the page for the window's transport at document
// start (main frame, own origin only); the page's commands arrive through the bridge
// (page_bridge.h). Navigation to any other origin is refused; release builds have no context menu
// and no developer tools. The web view keeps its data (the page's local storage) in the folder it
// is given (web_view_data.h), or in memory. The window carries the application icon. Closing the
// window ends the process at once with exit code 0.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "app/shell/assets/embedded_asset.h"
#include "app/shell/window/gtk_shell.h"

namespace brisvale::app {

struct WebWindowOptions {
  AssetSet assets;
  // Where the web view keeps its data; none keeps it in memory only.
  std::optional<std::filesystem::path> data_dir;
  bool developer_tools = false;
};

struct WebWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The script that marks the page for the window's transport.
inline constexpr const char* kShellFlagScript =
    "window.__BRISVALE_SHELL__ = Object.freeze({ transport: \"webkit\" });";

// Creates and shows the window and starts loading the page. Main thread only.
WebWindow create_main_window(GtkShell& shell, const WebWindowOptions& options);

}  // namespace brisvale::app
