/*
 * Derives the web view's folder from the instance claim and creates it, yielding none when either
 * step fails.
 */
#include "app/shell/window/web_view_data.h"

namespace brisvale::app {

std::optional<std::filesystem::path> web_view_data_dir(const InstanceClaim& claim) {
  if (!claim.app_data_dir) return std::nullopt;
  std::filesystem::path dir = *claim.app_data_dir / kWebViewFolderName;
  if (!make_private_dir(dir)) return std::nullopt;
  return dir;
}

}  // namespace brisvale::app
