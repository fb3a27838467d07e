/*
 * Finds open folders by id or by root text, copying what is needed out of the registry under its
 * mutex. The in-place variants build on the plain ones and look at the disk only after that mutex
 * is released.
 */
#include "app/workspace/open_folders.h"

#include "platform/utf8.h"

namespace brisvale::app {

std::string folder_path_text(const std::filesystem::path& path) { return platform::utf8_lossy(path.native()); }

std::optional<desktop::AuthorizedFolder> find_open_folder(DesktopWorkspace& workspace, std::string_view folder_id) {
  auto browser = workspace.browser.lock();
  if (!browser) return std::nullopt;
  return desktop::folder_root(**browser, folder_id);
}

std::optional<desktop::AuthorizedFolder> find_folder_in_place(DesktopWorkspace& workspace, std::string_view folder_id) {
  auto open = find_open_folder(workspace, folder_id);
  if (!open || !desktop::check_folder_in_place(*open)) return std::nullopt;
  return open;
}

std::optional<RootedFolder> find_open_folder_by_root(DesktopWorkspace& workspace, std::string_view root_text) {
  auto browser = workspace.browser.lock();
  if (!browser) return std::nullopt;
  for (desktop::FolderName& named : desktop::list_folder_names(**browser)) {
    auto root = desktop::folder_root(**browser, named.id);
    // The comparison is on the lossy text, so roots ending in the bytes 0xFE and 0xFF both read as
    // U+FFFD and the first listed one matches. A folder without a root is passed over.
    if (!root || folder_path_text(root->path) != root_text) continue;
    return RootedFolder{std::move(named.id), std::move(named.name), std::move(*root)};
  }
  return std::nullopt;
}

std::optional<RootedFolder> find_folder_in_place_by_root(DesktopWorkspace& workspace, std::string_view root_text) {
  auto open = find_open_folder_by_root(workspace, root_text);
  if (!open || !desktop::check_folder_in_place(open->folder)) return std::nullopt;
  return open;
}

}  // namespace brisvale::app
