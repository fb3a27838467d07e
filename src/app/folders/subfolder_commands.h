// The subfolders of an open folder: listing them as destinations and making a new one.
//
// The listings run with no lock held. `make_subfolder` takes no workspace lock itself: both of
// its callers (the window's subfolder creation here and the phone's create-folder request) hold
// it around the call. Failures answer the short codes "unknown_folder", "invalid_name" and
// "already_exists", or the sentence "The folder could not be created.".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/folders/folder_error.h"
#include "app/workspace/workspace.h"

namespace brisvale::app {

// The names of the folder's destination subfolders, in the destination listing's order; a
// listing failure gives no names.
FolderResult<std::vector<std::string>> list_subfolder_names(DesktopWorkspace& workspace, std::string_view folder_id);

// Creates exactly one directory of that name directly inside the folder, through its directory
// handle, never replacing anything. The name must pass the file name rule.
FolderResult<void> make_subfolder(DesktopWorkspace& workspace, std::string_view folder_id, std::string_view name);

// Checks and trims the proposed name before any lock is taken, then under the workspace lock
// creates the subfolder and lists the subfolder names afterwards.
FolderResult<std::vector<std::string>> create_subfolder_and_list(DesktopWorkspace& workspace, std::string_view folder_id,
                                                                 std::string_view raw_name);

}  // namespace brisvale::app
