// The web view's data folder (the page's local storage) inside the application data folder.
//
// Only the one running instance uses it: the folder is made only for a process that holds the
// instance of that application data folder, claimed before the window is made. A second
// instance over the same folder neither creates nor touches it: its window (which only shows why
// it cannot start) keeps its data in memory.
#pragma once

#include <filesystem>
#include <optional>

#include "app/shell/startup/setup_app.h"

namespace brisvale::app {

inline constexpr const char* kWebViewFolderName = "webview";

// The web view's data folder of the instance `claim` holds, made private (0700). None when the
// claim holds no instance or the folder cannot be made.
std::optional<std::filesystem::path> web_view_data_dir(const InstanceClaim& claim);

}  // namespace brisvale::app
