// The folder commands of the desktop workspace: grant (choose) a folder and remember the grant,
// rescan an open folder, revoke (forget) a folder, list the open folders and look one up.
//
// Every operation that changes which folders are open or remembered runs under `workspace_lock`;
// below it the registry mutex is held only for short bookkeeping steps and never while a folder
// is scanned, so listings and previews of other folders go on during a scan. The listing and
// lookup operations take no workspace lock; the lookup of one open folder is `find_open_folder`
// (open_folders.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/folders/folder_error.h"
#include "app/workspace/folder_presence.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/listing.h"
#include "desktop/registry/registry.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

// Opens and scans the folder (an open one answers its current listing without a rescan),
// installs it with its review session, and remembers the grant (an existing grant row keeps its
// first time). A path that is not valid UTF-8 is refused before anything is opened, because the
// folder memory stores paths as text. A failed grant-row write leaves the folder open for this
// run, not remembered.
FolderResult<desktop::FolderListing> grant_folder(DesktopWorkspace& workspace, const std::filesystem::path& folder_path);

// Grants the folder at `checked_path`, a canonical path that the caller has checked, and keeps
// the grant only when the folder it opened has that very root: a link put in the path's place
// after the check leads elsewhere. Such a grant is forgotten again (unless that folder was open
// before) and answered FolderNotOpen.
FolderResult<desktop::FolderListing> grant_checked_folder(DesktopWorkspace& workspace,
                                                          const std::filesystem::path& checked_path);

// Remembers the grant of an open folder under its root (an existing row keeps its first time).
// A registry that cannot be read, or a folder that is not open, is reported and writes no row.
// The caller holds `workspace_lock`.
FolderResult<void> remember_grant(DesktopWorkspace& workspace, std::string_view folder_id);

// Scans an open folder again and puts the new listing in place, then prunes the decisions whose
// file is gone. A failed scan leaves the folder registered with no items and prunes nothing. A
// folder no longer in place is opened again from its path, keeping its id, and its opening is
// judged as at a new choice (app/review/folder_place.h): refused (its drive is away, another drive
// is at its place), it changes nothing; taken where the volume cannot tell, its decisions are
// sorted by its photos.
FolderResult<desktop::FolderListing> rescan_open_folder(DesktopWorkspace& workspace, std::string_view folder_id);

// Deletes the folder's grant row, stored and kept-aside decisions, photo keys, session revision
// and place in one transaction, then drops it from the registry and the session map. A folder that is not open is
// found by its remembered path; an id that no remembered or open folder has changes no row.
FolderResult<void> forget_folder(DesktopWorkspace& workspace, std::string_view folder_id);

// The step for a folder whose path now leads to another drive than the one reviewed there: the
// folder is opened anew at its path (its root when open, else its remembered path); only when that
// opening is refused as another drive is its pending review dropped (its decisions and place,
// stored with one revision step; decisions kept aside for other drives stay) and the folder opened
// and granted as a new review, under the same id. The reviewed drive itself opens with its review,
// and any other refusal drops nothing and leaves the folder as it was: DriveAway when nothing can
// be opened at the path. FolderNotOpen when no open or remembered folder has the id. A failed
// opening after the drop leaves the review dropped and the folder as it was.
FolderResult<desktop::FolderListing> start_new_review(DesktopWorkspace& workspace, std::string_view folder_id);

// "Check again" for a folder that is remembered: an open one is rescanned, one that is not is
// opened from its remembered path as a new choice would. Nothing is ever dropped; DriveAway when
// nothing can be opened at the path.
FolderResult<desktop::FolderListing> check_folder_again(DesktopWorkspace& workspace, std::string_view folder_id);

// Drops the decisions of the folder that are kept aside; its pending review stays.
FolderResult<void> drop_kept_decisions(DesktopWorkspace& workspace, std::string_view folder_id);

// A remembered folder that is not open, or open but no longer in place: its drive is away,
// another drive is at its place, or it could not be opened at start-up. With whether a review of
// it is pending, and what is true of it.
struct WaitingFolder {
  std::string id;
  std::string name;
  // Decisions are kept: pending (shown for the drive the folder showed last), or kept aside for
  // its other drives.
  bool reviewed = false;
  bool pending = false;
  bool kept_aside = false;
  FolderPresence presence = FolderPresence::DriveAway;
  bool operator==(const WaitingFolder&) const = default;
};

// The remembered folders that are not open or not in place, oldest grant first.
FolderResult<std::vector<WaitingFolder>> list_waiting_folders(DesktopWorkspace& workspace);

// Every open folder's listing, sorted by name, then id.
FolderResult<std::vector<desktop::FolderListing>> list_open_folders(DesktopWorkspace& workspace);
// Every open folder's id and name, in the same order.
FolderResult<std::vector<desktop::FolderName>> list_open_folder_refs(DesktopWorkspace& workspace);

// False for every open folder: nothing on this platform blocks disk access. FolderNotOpen when
// the folder is not open.
FolderResult<bool> is_disk_access_blocked(DesktopWorkspace& workspace, std::string_view folder_id);

// Paths equal by their "/"-separated names: both rooted or both not, repeated and trailing
// separators and "." names ignored, ".." compared as a name, names compared byte for byte.
bool granted_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace brisvale::app
