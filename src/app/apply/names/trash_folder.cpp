/*
 * Opens the computer's Trash in the file manager, falling back to the application's own folder.
 */
#include "app/apply/names/trash_folder.h"

#include "platform/private_dir.h"
#include "platform/thumbnail_cache.h"

namespace brisvale::app {

platform::LocationShown launch_file_manager(const std::string& uri) {
  return platform::show_location_in_file_manager(uri);
}

std::expected<void, std::string> open_trash_folder(const std::filesystem::path& trash_dir,
                                                   const LocationLauncher& launch) {
  // It lives in the application data folder and holds deleted photos: the user's alone (0700).
  const bool own_folder_ready = platform::ensure_private_directory(trash_dir).has_value();
  // A failure to prepare the own folder does not stop this first attempt, which does not need it.
  if (launch(std::string(kComputerTrashUri)) == platform::LocationShown::ByDefaultHandler) return {};
  // An unprepared folder is never launched, since the test stops there; otherwise anything but
  // NotStarted counts as shown.
  if (!own_folder_ready || launch(platform::file_uri_from_path(trash_dir)) == platform::LocationShown::NotStarted) {
    return std::unexpected(std::string("The Trash folder could not be opened."));
  }
  return {};
}

}  // namespace brisvale::app
