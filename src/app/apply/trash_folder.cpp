#include "app/apply/trash_folder.h"

#include "platform/file_manager.h"
#include "platform/private_dir.h"

namespace brisvale::app {

bool launch_file_manager(const std::filesystem::path& folder) { return platform::show_folder_in_file_manager(folder); }

std::expected<void, std::string> open_trash_folder(const std::filesystem::path& trash_dir,
                                                   const FolderLauncher& launch) {
  // It lives in the application data folder and holds deleted photos: the user's alone (0700).
  if (!platform::ensure_private_directory(trash_dir) || !launch(trash_dir)) {
    return std::unexpected(std::string("The Trash folder could not be opened."));
  }
  return {};
}

}  // namespace brisvale::app
