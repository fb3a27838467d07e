/*
 * Lists the destination subfolders of an open folder and creates new ones. Listing and making each
 * resolve the folder id on their own, so an id that is not open is refused at whichever step meets
 * it first. The combined creation checks the raw name, then takes the workspace lock and runs both
 * steps under it.
 */
#include "app/folders/subfolder_commands.h"

#include <utility>

#include "app/folders/folder_commands.h"
#include "app/names/destinations.h"
#include "app/names/name_checks.h"
#include "desktop/safety/authorized_folder.h"
#include "platform/dir_fs.h"
#include "platform/try.h"

namespace brisvale::app {

FolderResult<std::vector<std::string>> list_subfolder_names(DesktopWorkspace& workspace, std::string_view folder_id) {
  const auto root = find_open_folder(workspace, folder_id);
  if (!root) return std::unexpected(FolderError::of(FolderErrorKind::UnknownFolder));
  std::vector<std::string> names;
  for (DestinationPair& pair : list_destination_folders(*root)) names.push_back(std::move(pair.name));
  return names;
}

FolderResult<void> make_subfolder(DesktopWorkspace& workspace, std::string_view folder_id, std::string_view name) {
  const auto root = find_open_folder(workspace, folder_id);
  if (!root) return std::unexpected(FolderError::of(FolderErrorKind::UnknownFolder));
  // The proposal check lets names such as "CON" or "ends." through, so this rule is what refuses
  // them; it also covers callers that come here without that check.
  if (!desktop::validate_file_name(name)) return std::unexpected(FolderError::of(FolderErrorKind::InvalidName));
  auto made = platform::make_directory_at(root->dir->get(), name);
  if (made) return {};
  if (made.error().kind() == platform::OsErrorKind::AlreadyExists) {
    return std::unexpected(FolderError::of(FolderErrorKind::AlreadyExists));
  }
  return std::unexpected(FolderError::of(FolderErrorKind::FolderNotCreated));
}

FolderResult<std::vector<std::string>> create_subfolder_and_list(DesktopWorkspace& workspace, std::string_view folder_id,
                                                                 std::string_view raw_name) {
  const auto name = check_new_folder_name(raw_name);
  if (!name) return std::unexpected(FolderError::of(FolderErrorKind::InvalidName));
  // `held` must live to the return, so that no other holder of the workspace lock comes between
  // the creation and the listing.
  auto held = BRISVALE_TRY_MAP(lock_workspace(workspace.workspace_lock), folder_error_from_workspace);
  BRISVALE_TRY(make_subfolder(workspace, folder_id, *name));
  return list_subfolder_names(workspace, folder_id);
}

}  // namespace brisvale::app
