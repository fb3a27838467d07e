// The web view's data folder (the page's local storage) inside the application data folder.
//
// Only one running instance may use it, so it is claimed with an exclusive lock of its own
// before the window is made. A second instance over the same application data folder does not
// get it: its window (which only shows why it cannot start) keeps its data in memory, and the
// first instance's web view data is neither created nor touched by it.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/unique_fd.h"

namespace brisvale::app {

inline constexpr const char* kWebViewFolderName = "webview";
inline constexpr const char* kWebViewLockFileName = "webview.lock";

struct WebViewData {
  std::filesystem::path dir;
  platform::UniqueFd lock;  // the claim lasts while this stays open
};

// Takes the lock in `app_data_dir` (created private when missing), then makes the folder. None
// when the lock is held elsewhere or the folders cannot be made.
std::optional<WebViewData> claim_web_view_data(const std::filesystem::path& app_data_dir);

}  // namespace brisvale::app
