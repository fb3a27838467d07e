// Opening a granted folder path, loading its review session when the folder becomes open, and
// pruning the decisions whose photo left the folder.
//
// `open_granted_folder` takes no workspace lock, so the start-up restore can scan a folder before
// it takes that lock; `load_review_session` and `prune_stale_decisions` run under the workspace
// lock that their caller holds. Below it, the registry, sessions and folder-memory mutexes are
// each held only for one short step; the only nesting is the folder memory inside the sessions
// mutex while a pruning is stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "app/review/folder_place.h"
#include "app/review/review_error.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/listing.h"
#include "desktop/browser/open_folder.h"
#include "desktop/registry/registry.h"

namespace brisvale::app {

// A newly scanned folder, complete but not yet registered, and what its opening found.
struct ScannedFolder {
  desktop::OpenFolder folder;
  FolderOpening opening;
};

// What opening a folder path yields: the listing of the folder the registry already holds under
// the same id (nothing is rescanned), or a newly scanned folder.
using OpenedFolder = std::variant<desktop::AlreadyOpen, ScannedFolder>;

// Scans a prepared folder. A scan that cannot get its memory (the names of a very large folder)
// fails as an unreadable folder does, so that a caller holding the workspace lock releases it as
// after any other refusal instead of unwinding through it.
ReviewResult<desktop::OpenFolder> scan_granted_folder(desktop::ScanSeed seed);

// Prepares the folder under the registry mutex, then scans a new one with no lock held and judges
// its opening (app/review/folder_place.h): a directory that is not the folder reviewed there
// (it lies elsewhere, or another drive is at its place), while that folder has decisions, is
// refused with its sentence; nothing is written then.
ReviewResult<OpenedFolder> open_granted_folder(DesktopWorkspace& workspace, const std::filesystem::path& folder_path);

// Stores what a new scan's opening found (its decisions sorted, its place), then, unless the
// folder's session is in memory already, reads the stored session (revision and decisions; a
// decision that does not read or names another image is left out and stays stored) and puts it in
// the sessions map; then registers the folder, and prunes a session it read. The
// folder is thus never listed as open without its session. A failed read leaves the folder
// unregistered; a failed registration takes the session it put in the map out again; a failed
// pruning leaves the folder open with its session.
ReviewResult<desktop::FolderListing> load_review_session(DesktopWorkspace& workspace, OpenedFolder opened);

// Which decisions a pruning weighs: those whose image the folder's listing no longer holds (the
// listing was just scanned), or every one (a change of a photo was settled since the listing was
// scanned, so the listing may still hold a photo that has left).
enum class PruneScope : uint8_t { Unlisted, Every };

// Removes the weighed decisions whose file a second look at the folder's directory does not find,
// stored first with one revision step for the whole set. A listing that stopped at a scan limit or
// failed part-way, the emptied listing of a failed rescan, a folder that is not open, or a second
// look that cannot list the folder to its end prunes nothing: none of them shows an image gone.
// Nothing stale: nothing is written.
ReviewResult<void> prune_stale_decisions(DesktopWorkspace& workspace, const std::string& folder_id,
                                         PruneScope scope = PruneScope::Unlisted);

}  // namespace brisvale::app
