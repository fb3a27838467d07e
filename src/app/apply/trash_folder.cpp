#include "app/apply/trash_folder.h"

#include <system_error>

#include "platform/file_manager.h"

namespace brisvale::app {

bool launch_file_manager(const std::filesystem::path& folder) { return platform::show_folder_in_file_manager(folder); }

std::expected<void, std::string> open_trash_folder(const std::filesystem::path& trash_dir,
                                                   const FolderLauncher& launch) {
  std::error_code error;
  std::filesystem::create_directories(trash_dir, error);
  if (error || !launch(trash_dir)) return std::unexpected(std::string("The Trash folder could not be opened."));
  return {};
}

}  // namespace brisvale::app
