#include "app/folders/folder_commands.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "app/review/folder_place.h"
#include "app/review/session_loading.h"
#include "app/store/folder_memory_store.h"
#include "app/store/statements.h"
#include "app/workspace/folder_presence.h"
#include "desktop/browser/media_id.h"
#include "desktop/safety/relative_path.h"
#include "platform/clock.h"
#include "platform/path_parts.h"
#include "platform/try.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

template <typename T>
FolderResult<typename platform::Poisonable<T>::Guard> lock_or_unavailable(platform::Poisonable<T>& mutex) {
  return BRISVALE_TRY_MAP(lock_workspace(mutex), folder_error_from_workspace);
}

FolderError not_written() { return folder_error_from_folder_memory(FolderMemoryError::NotWritten); }

// A scanned folder whose canonical path is not UTF-8 (reached through a link) cannot be
// remembered as text either; an open one was checked when it was first opened.
bool has_text_root(const OpenedFolder& opened) {
  const auto* scanned = std::get_if<ScannedFolder>(&opened);
  return scanned == nullptr || platform::is_valid_utf8(scanned->folder.granted.path.native());
}

platform::SqliteResult<void> delete_folder_rows(platform::Database& db, const std::string& root_text,
                                                const std::string& folder_id) {
  auto transaction = BRISVALE_TRY(db.begin_deferred());
  BRISVALE_TRY(run_statement(db, "DELETE FROM granted_folders WHERE path=?1", root_text));
  BRISVALE_TRY(run_statement(db, "DELETE FROM pending WHERE folder_id=?1", folder_id));
  BRISVALE_TRY(run_statement(db, "DELETE FROM sessions WHERE folder_id=?1", folder_id));
  BRISVALE_TRY(run_statement(db, "DELETE FROM folder_places WHERE folder_id=?1", folder_id));
  BRISVALE_TRY(run_statement(db, "DELETE FROM kept_aside WHERE folder_id=?1", folder_id));
  BRISVALE_TRY(run_statement(db, "DELETE FROM verified_photos WHERE folder_id=?1", folder_id));
  return transaction.commit();
}

// The remembered path whose folder id is `folder_id`: none when no grant row gives that id.
FolderResult<std::optional<std::filesystem::path>> remembered_path(DesktopWorkspace& workspace,
                                                                   std::string_view folder_id) {
  desktop::IdKey key{};
  {
    auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
    key = browser->id_key;
  }
  const auto paths = BRISVALE_TRY_MAP(list_granted_folders(workspace.folder_memory), folder_error_from_folder_memory);
  for (const std::filesystem::path& path : paths) {
    if (desktop::folder_media_id(key, path.native()) == folder_id) return std::optional(path);
  }
  return std::optional<std::filesystem::path>{};
}

// The folder's root when it is open, else its remembered path.
FolderResult<std::optional<std::filesystem::path>> folder_path_of(DesktopWorkspace& workspace,
                                                                  std::string_view folder_id) {
  if (const auto root = find_open_folder(workspace, folder_id)) return std::optional(root->path);
  return remembered_path(workspace, folder_id);
}

// Takes the folder out of the registry and its session out of memory; its rows stay.
FolderResult<void> close_folder(DesktopWorkspace& workspace, const std::string& folder_id) {
  {
    auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
    desktop::remove_open_folder(*browser, folder_id);
  }
  auto sessions = BRISVALE_TRY(lock_or_unavailable(workspace.sessions));
  sessions->erase(folder_id);
  return {};
}

// The body of a grant, under the workspace lock that the caller holds.
FolderResult<desktop::FolderListing> grant_held(DesktopWorkspace& workspace, const std::filesystem::path& folder_path) {
  auto opened = BRISVALE_TRY_MAP(open_granted_folder(workspace, folder_path), folder_error_from_review);
  if (!has_text_root(opened)) return std::unexpected(folder_error_from_browse(desktop::BrowseError::Unreadable));
  auto listing = BRISVALE_TRY_MAP(load_review_session(workspace, std::move(opened)), folder_error_from_review);
  BRISVALE_TRY(remember_grant(workspace, listing.id));
  return listing;
}

bool refused_as_another_drive(const FolderError& error) {
  return error.kind == FolderErrorKind::Review && error.review.kind == ReviewErrorKind::AnotherDrive;
}

FolderError drive_away() { return folder_error_from_review(ReviewError::of(ReviewErrorKind::DriveAway)); }

// The remembered folder's path, for a step that opens it from there: FolderNotOpen when no open
// or remembered folder has the id, DriveAway when nothing can be opened at the path (its drive
// is away, or the automounter took its mount point), so that the step leaves the folder as it was.
FolderResult<std::filesystem::path> openable_path_of(DesktopWorkspace& workspace, std::string_view folder_id) {
  const auto path = BRISVALE_TRY(folder_path_of(workspace, folder_id));
  if (!path) return std::unexpected(FolderError::of(FolderErrorKind::FolderNotOpen));
  if (!desktop::open_authorized_folder(*path)) return std::unexpected(drive_away());
  return *path;
}

}  // namespace

bool granted_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  const bool a_rooted = !a.native().empty() && a.native().front() == '/';
  const bool b_rooted = !b.native().empty() && b.native().front() == '/';
  return a_rooted == b_rooted && desktop::paths_equal_by_components(a, b);
}

FolderResult<desktop::FolderListing> grant_folder(DesktopWorkspace& workspace, const std::filesystem::path& folder_path) {
  if (!platform::is_valid_utf8(folder_path.native())) {
    return std::unexpected(folder_error_from_browse(desktop::BrowseError::Unreadable));
  }
  auto held = BRISVALE_TRY(lock_or_unavailable(workspace.workspace_lock));
  return grant_held(workspace, folder_path);
}

FolderResult<desktop::FolderListing> start_new_review(DesktopWorkspace& workspace, std::string_view folder_id) {
  auto held = BRISVALE_TRY(lock_or_unavailable(workspace.workspace_lock));
  const auto path = BRISVALE_TRY(openable_path_of(workspace, folder_id));
  // The kept review goes only when the directory there is refused as another drive: the reviewed
  // drive itself opens with its decisions, and any other refusal drops nothing. The folder stays
  // registered meanwhile, so that a refusal leaves it as it was.
  auto opened = grant_held(workspace, path);
  if (opened || !refused_as_another_drive(opened.error())) return opened;
  BRISVALE_TRY_MAP(drop_review(workspace, std::string(folder_id)), folder_error_from_review);
  return grant_held(workspace, path);
}

FolderResult<desktop::FolderListing> check_folder_again(DesktopWorkspace& workspace, std::string_view folder_id) {
  if (find_open_folder(workspace, folder_id)) return rescan_open_folder(workspace, folder_id);
  auto held = BRISVALE_TRY(lock_or_unavailable(workspace.workspace_lock));
  return grant_held(workspace, BRISVALE_TRY(openable_path_of(workspace, folder_id)));
}

FolderResult<void> drop_kept_decisions(DesktopWorkspace& workspace, std::string_view folder_id) {
  auto held = BRISVALE_TRY(lock_or_unavailable(workspace.workspace_lock));
  BRISVALE_TRY_MAP(drop_kept_aside(workspace, std::string(folder_id)), folder_error_from_review);
  return {};
}

FolderResult<desktop::FolderListing> grant_checked_folder(DesktopWorkspace& workspace,
                                                          const std::filesystem::path& checked_path) {
  const auto open_before = BRISVALE_TRY(list_open_folder_refs(workspace));
  auto listing = BRISVALE_TRY(grant_folder(workspace, checked_path));
  const auto root = find_open_folder(workspace, listing.id);
  if (root && granted_paths_equal(root->path, checked_path)) return listing;
  const bool was_open =
      std::ranges::any_of(open_before, [&](const desktop::FolderName& open) { return open.id == listing.id; });
  if (!was_open) (void)forget_folder(workspace, listing.id);
  return std::unexpected(FolderError::of(FolderErrorKind::FolderNotOpen));
}

FolderResult<void> remember_grant(DesktopWorkspace& workspace, std::string_view folder_id) {
  std::optional<desktop::AuthorizedFolder> root;
  {
    auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
    root = desktop::folder_root(*browser, folder_id);
  }
  if (!root) return std::unexpected(FolderError::of(FolderErrorKind::FolderNotOpen));
  const int64_t granted_at = platform::unix_seconds_now();
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), folder_error_from_folder_memory);
  if (!run_statement(*db, "INSERT OR IGNORE INTO granted_folders(path,granted_at) VALUES(?1,?2)",
                     folder_path_text(root->path), granted_at)) {
    return std::unexpected(not_written());
  }
  return {};
}

FolderResult<desktop::FolderListing> rescan_open_folder(DesktopWorkspace& workspace, std::string_view folder_id) {
  auto held = BRISVALE_TRY(lock_or_unavailable(workspace.workspace_lock));
  desktop::ScanSeed seed;
  {
    auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
    seed = BRISVALE_TRY_MAP(desktop::folder_scan_seed(*browser, folder_id), folder_error_from_browse);
  }
  // A folder whose drive was detached and mounted again, or plugged in again, or whose place now
  // holds another drive, is read through the mount now at its path, and taken only as its opening
  // is judged; until then nothing of it changes.
  const bool reopened = !desktop::check_folder_in_place(seed.folder.granted);
  if (reopened) {
    seed.folder.granted = BRISVALE_TRY_MAP(reopen_at_path(seed.folder.granted), folder_error_from_review);
  }
  auto scanned = scan_granted_folder(std::move(seed));
  if (!scanned) {
    if (!reopened) {
      auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
      desktop::clear_folder_contents(*browser, folder_id);
    }
    return std::unexpected(folder_error_from_review(scanned.error()));
  }
  if (reopened) {
    auto opening = BRISVALE_TRY_MAP(judge_opening(workspace, *scanned), folder_error_from_review);
    BRISVALE_TRY_MAP(settle_opening(workspace, *scanned, std::move(opening)), folder_error_from_review);
  } else {
    BRISVALE_TRY_MAP(bring_back_kept_aside(workspace, *scanned), folder_error_from_review);
  }
  desktop::FolderListing listing;
  {
    auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
    listing = BRISVALE_TRY_MAP(desktop::replace_folder(*browser, std::move(*scanned)), folder_error_from_browse);
  }
  BRISVALE_TRY_MAP(prune_stale_decisions(workspace, listing.id), folder_error_from_review);
  return listing;
}

FolderResult<void> forget_folder(DesktopWorkspace& workspace, std::string_view folder_id) {
  auto held = BRISVALE_TRY(lock_or_unavailable(workspace.workspace_lock));
  const std::string id(folder_id);
  if (const auto path = BRISVALE_TRY(folder_path_of(workspace, folder_id))) {
    auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), folder_error_from_folder_memory);
    if (!delete_folder_rows(*db, folder_path_text(*path), id)) return std::unexpected(not_written());
  }
  return close_folder(workspace, id);
}

FolderResult<std::vector<WaitingFolder>> list_waiting_folders(DesktopWorkspace& workspace) {
  desktop::IdKey key{};
  {
    auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
    key = browser->id_key;
  }
  const auto paths = BRISVALE_TRY_MAP(list_granted_folders(workspace.folder_memory), folder_error_from_folder_memory);
  std::vector<WaitingFolder> waiting;
  for (const std::filesystem::path& path : paths) {
    std::string id = desktop::folder_media_id(key, path.native());
    const auto open = find_open_folder(workspace, id);
    const FolderPresence presence = open ? presence_of(workspace, id, *open) : presence_at_path(workspace, id, path);
    if (presence == FolderPresence::InPlace) continue;
    const std::optional<std::string_view> last = platform::last_path_part(path.native());
    WaitingFolder folder;
    folder.id = std::move(id);
    folder.name = platform::utf8_lossy(last ? *last : std::string_view(path.native()));
    folder.presence = presence;
    auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), folder_error_from_folder_memory);
    folder.pending = BRISVALE_TRY_MAP(has_pending_rows(*db, folder.id), folder_error_from_folder_memory);
    // Decisions kept aside are a review too; leftover rows go when the folder opens.
    folder.kept_aside = BRISVALE_TRY_MAP(read_aside_standing(*db, folder.id), folder_error_from_folder_memory) ==
                        AsideStanding::KeptAside;
    folder.reviewed = folder.pending || folder.kept_aside;
    waiting.push_back(std::move(folder));
  }
  return waiting;
}

FolderResult<std::vector<desktop::FolderListing>> list_open_folders(DesktopWorkspace& workspace) {
  auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
  return desktop::collect_folder_listings(*browser);
}

FolderResult<std::vector<desktop::FolderName>> list_open_folder_refs(DesktopWorkspace& workspace) {
  auto browser = BRISVALE_TRY(lock_or_unavailable(workspace.browser));
  return desktop::list_folder_names(*browser);
}

FolderResult<bool> is_disk_access_blocked(DesktopWorkspace& workspace, std::string_view folder_id) {
  if (!find_open_folder(workspace, folder_id)) return std::unexpected(FolderError::of(FolderErrorKind::FolderNotOpen));
  return false;
}

}  // namespace brisvale::app
