/*
 * Opens a Trash location through the launcher it is given: the fixed URI comes first, and the
 * caller's folder, created beforehand if missing, is the fallback.
 */
#include "app/apply/trash_folder.h"

#include <system_error>

#include "platform/file_manager.h"
#include "platform/thumbnail_cache.h"

namespace brisvale::app {

bool launch_file_manager(const std::string& uri) { return platform::show_location_in_file_manager(uri); }

std::expected<void, std::string> open_trash_folder(const std::filesystem::path& trash_dir,
                                                   const LocationLauncher& launch) {
  std::error_code error;
  std::filesystem::create_directories(trash_dir, error);
  if (launch(std::string(kComputerTrashUri))) return {};
  // A failed creation counts only here, after the first launch was refused; the folder is then not
  // launched at all.
  if (error || !launch(platform::file_uri_from_path(trash_dir))) {
    return std::unexpected(std::string("The Trash folder could not be opened."));
  }
  return {};
}

}  // namespace brisvale::app
