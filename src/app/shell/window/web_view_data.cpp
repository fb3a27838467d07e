#include "app/shell/window/web_view_data.h"

#include "app/shell/startup/setup_app.h"
#include "platform/os/instance_lock.h"

namespace brisvale::app {

std::optional<WebViewData> claim_web_view_data(const std::filesystem::path& app_data_dir) {
  if (!make_private_dir(app_data_dir)) return std::nullopt;
  auto lock = platform::acquire_instance_lock(app_data_dir / kWebViewLockFileName);
  if (!lock) return std::nullopt;
  std::filesystem::path dir = app_data_dir / kWebViewFolderName;
  if (!make_private_dir(dir)) return std::nullopt;
  return WebViewData{std::move(dir), std::move(*lock)};
}

}  // namespace brisvale::app
