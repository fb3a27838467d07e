// Lookups of the open folders in the workspace's registry that the apply, undo, history and
// phone code share: by folder id, and by the root text that history rows remember.
//
// Each takes and releases the registry mutex itself; a poisoned mutex answers nothing, like a
// folder that is not open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/workspace/workspace.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

struct RootedFolder {
  std::string id;
  std::string name;
  desktop::AuthorizedFolder folder;
};

// The text a folder's root is remembered as (history rows, grants): its bytes as UTF-8, ill-formed
// sequences replaced by U+FFFD.
std::string folder_path_text(const std::filesystem::path& path);

// The open folder's root and shared directory handle.
std::optional<desktop::AuthorizedFolder> find_open_folder(DesktopWorkspace& workspace, std::string_view folder_id);

// The open folder's root, only while it is in place (its path still names the directory it holds,
// on the same mount): what the review of a folder whose drive went away, or whose place another
// drive took, was made on is not there to be read or changed.
std::optional<desktop::AuthorizedFolder> find_folder_in_place(DesktopWorkspace& workspace, std::string_view folder_id);

// The first open folder (by name, then id) whose root, as text, equals `root_text` byte for byte.
std::optional<RootedFolder> find_open_folder_by_root(DesktopWorkspace& workspace, std::string_view root_text);

// The same, only while the folder is in place (its path still names the directory it holds): a
// folder whose drive went away answers nothing, as a closed one does, since every look at its
// disk would fail and read as if its photos were gone.
std::optional<RootedFolder> find_folder_in_place_by_root(DesktopWorkspace& workspace, std::string_view root_text);

}  // namespace brisvale::app
