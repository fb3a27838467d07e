#include "app/review/folder_place.h"

#include <optional>
#include <utility>

#include "app/store/folder_memory_store.h"
#include "platform/try.h"
#include "platform/volume_place.h"

namespace brisvale::app {
namespace {

ReviewError unavailable() { return review_error_from_browse(desktop::BrowseError::FolderUnavailable); }

std::optional<platform::VolumePlace> place_of(const desktop::AuthorizedFolder& folder) {
  auto place = platform::volume_place_of(folder.dir->get(), folder.path);
  if (!place) return std::nullopt;
  return std::move(*place);
}

ReviewResult<std::optional<platform::VolumePlace>> recorded_place(DesktopWorkspace& workspace,
                                                                   const std::string& folder_id) {
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  return BRISVALE_TRY_MAP(read_folder_place(*db, folder_id), review_error_from_folder_memory);
}

// Stored decisions, or decisions of the session in memory (a reviewer's work that a directory
// taken in the folder's place would prune).
ReviewResult<bool> has_decisions(DesktopWorkspace& workspace, const std::string& folder_id) {
  {
    auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), review_error_from_workspace);
    const auto found = sessions->find(folder_id);
    if (found != sessions->end() && !found->second.decisions.empty()) return true;
  }
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  return BRISVALE_TRY_MAP(has_pending_rows(*db, folder_id), review_error_from_folder_memory);
}

ReviewResult<void> record_place(DesktopWorkspace& workspace, const std::string& folder_id,
                                const platform::VolumePlace& place) {
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  BRISVALE_TRY_MAP(write_folder_place(*db, folder_id, place), review_error_from_folder_memory);
  return {};
}

}  // namespace

ReviewResult<void> take_folder_place(DesktopWorkspace& workspace, const std::string& folder_id,
                                     const desktop::AuthorizedFolder& opened) {
  const std::optional<platform::VolumePlace> now = place_of(opened);
  const std::optional<platform::VolumePlace> recorded = BRISVALE_TRY(recorded_place(workspace, folder_id));
  if (recorded && now && platform::same_volume_place(*recorded, *now)) {
    // A volume that could not be read when the place was recorded is filled in now.
    if (recorded->volume.empty() && !now->volume.empty()) (void)record_place(workspace, folder_id, *now);
    return {};
  }
  // A folder with no decisions has nothing a directory elsewhere could cost it; it is taken, and
  // its place moves with it.
  if (recorded && BRISVALE_TRY(has_decisions(workspace, folder_id))) return std::unexpected(unavailable());
  if (!now) return {};
  auto written = record_place(workspace, folder_id, *now);
  // Unrecorded, the folder is taken as before the places were kept; a place left behind that no
  // longer fits would refuse the folder once it has decisions.
  if (!written && recorded) return std::unexpected(written.error());
  return {};
}

ReviewResult<desktop::AuthorizedFolder> reopen_reviewed_folder(DesktopWorkspace& workspace, const std::string& folder_id,
                                                               const desktop::AuthorizedFolder& held) {
  if (auto same = desktop::reopen_folder_in_place(held)) return std::move(*same);
  auto reopened = desktop::open_authorized_folder(held.path);
  if (!reopened || reopened->path != held.path) return std::unexpected(unavailable());
  const std::optional<platform::VolumePlace> recorded = BRISVALE_TRY(recorded_place(workspace, folder_id));
  const std::optional<platform::VolumePlace> now = place_of(*reopened);
  if (!recorded || !now || !platform::same_volume_place(*recorded, *now)) return std::unexpected(unavailable());
  return std::move(*reopened);
}

}  // namespace brisvale::app
