#include "app/review/folder_place.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/records/review_records.h"
#include "app/store/folder_memory_store.h"
#include "desktop/browser/file_revision.h"
#include "desktop/hash/fingerprint.h"
#include "platform/try.h"
#include "platform/volume_place.h"

namespace brisvale::app {
namespace {

ReviewError not_reviewed_drive() { return ReviewError::of(ReviewErrorKind::NotReviewedDrive); }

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

// The folder's decisions: those of its session in memory (a reviewer's work that a directory
// taken in the folder's place would prune), else the stored ones. A stored decision that does not
// read still counts as a decision, with nothing to find it by.
ReviewResult<std::vector<pairing::PendingDecision>> decisions_of(DesktopWorkspace& workspace,
                                                                 const std::string& folder_id) {
  std::vector<pairing::PendingDecision> decisions;
  {
    auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), review_error_from_workspace);
    const auto found = sessions->find(folder_id);
    if (found != sessions->end() && !found->second.decisions.empty()) {
      for (const auto& [image_id, decision] : found->second.decisions) decisions.push_back(decision);
      return decisions;
    }
  }
  std::vector<PendingRow> rows;
  {
    auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
    rows = BRISVALE_TRY_MAP(read_pending_rows(*db, folder_id), review_error_from_folder_memory);
  }
  for (const PendingRow& row : rows) {
    auto decision = parse_pending_decision(row.decision);
    // No image id, so no listed photo is ever taken for it: another card's photo under the same
    // name would be.
    if (!decision || decision->image.id != row.image_id) decision.emplace();
    decisions.push_back(std::move(*decision));
  }
  return decisions;
}

// A decided photo is found when the listing holds its image id and the file under that name is
// the one the decision was made on: the decision's revision is the photo's content hash (a
// video's metadata tag), so another card's photo under the same name is not taken for it. Only
// this many candidates are read, so that a card full of other photos under the decided names
// costs a few reads; the reviewed folder is found by its first unchanged decided photo.
constexpr size_t kCandidatesRead = 8;

bool is_decided_photo(const desktop::OpenFolder& folder, const std::filesystem::path& relative,
                      const std::string& revision) {
  // A decision that did not read leaves nothing to compare; its id is all it has.
  if (revision.empty()) return true;
  if (revision.starts_with("v1-")) {
    const auto tag = desktop::file_revision(folder.granted, relative);
    return tag && *tag == revision;
  }
  const auto fingerprint = desktop::hash_file_stable(folder.granted, relative);
  return fingerprint && desktop::fingerprint_hash_hex(*fingerprint) == revision;
}

bool finds_a_decided_photo(const std::vector<pairing::PendingDecision>& decisions, const desktop::OpenFolder& folder) {
  size_t read = 0;
  for (const pairing::PendingDecision& decision : decisions) {
    const auto relative = folder.item_paths.find_path(folder.listing.items, decision.image.id);
    if (!relative) continue;
    if (is_decided_photo(folder, *relative, decision.expected_image_revision)) return true;
    if (++read == kCandidatesRead) return false;
  }
  return false;
}

ReviewResult<void> record_place(DesktopWorkspace& workspace, const std::string& folder_id,
                                const platform::VolumePlace& place) {
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  BRISVALE_TRY_MAP(write_folder_place(*db, folder_id, place), review_error_from_folder_memory);
  return {};
}

// Whether a recorded volume tells one filesystem from another: its UUID, or the device it was
// mounted from (a block device whose UUID could not be read is recorded without a name; at the
// same path inside it, it is taken as the same device). A mount that names no device (every tmpfs
// names the same source, a FUSE drive may name only itself, a share names its server) tells
// nothing.
bool names_a_volume(const std::string& volume) {
  return volume.empty() || volume.starts_with("uuid:") || volume.starts_with("source:/");
}

// Whether the directory now at the folder's recorded place is that very filesystem by its
// volume's own name.
bool identified_by_volume(const std::optional<platform::VolumePlace>& recorded,
                          const std::optional<platform::VolumePlace>& now) {
  return recorded && now && names_a_volume(recorded->volume) && recorded->volume == now->volume &&
         recorded->path == now->path;
}

// Whether a directory just scanned at the folder's path is the folder that was reviewed, for a
// folder with these decisions: at the recorded place, and identified there by its volume or by
// a decided photo it holds. A folder without decisions has nothing to lose to any directory.
bool is_reviewed_folder(const std::vector<pairing::PendingDecision>& decisions,
                        const std::optional<platform::VolumePlace>& recorded,
                        const std::optional<platform::VolumePlace>& now, const desktop::OpenFolder& scanned) {
  if (decisions.empty()) return true;
  if (recorded && now && !platform::same_volume_place(*recorded, *now)) return false;
  return identified_by_volume(recorded, now) || finds_a_decided_photo(decisions, scanned);
}

}  // namespace

ReviewResult<void> check_reviewed_photos(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned) {
  const auto decisions = BRISVALE_TRY(decisions_of(workspace, scanned.listing.id));
  if (decisions.empty()) return {};
  const std::optional<platform::VolumePlace> recorded = BRISVALE_TRY(recorded_place(workspace, scanned.listing.id));
  if (is_reviewed_folder(decisions, recorded, place_of(scanned.granted), scanned)) return {};
  return std::unexpected(not_reviewed_drive());
}

ReviewResult<void> take_folder_place(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned) {
  const std::string& folder_id = scanned.listing.id;
  const std::optional<platform::VolumePlace> now = place_of(scanned.granted);
  const std::optional<platform::VolumePlace> recorded = BRISVALE_TRY(recorded_place(workspace, folder_id));
  const auto decisions = BRISVALE_TRY(decisions_of(workspace, folder_id));
  // A folder whose place was never recorded (as every folder of an earlier install) is known only
  // by its photos, and so is one on a volume without an identity of its own.
  if (!is_reviewed_folder(decisions, recorded, now, scanned)) return std::unexpected(not_reviewed_drive());
  if (!now || (recorded && *recorded == *now)) return {};
  auto written = record_place(workspace, folder_id, *now);
  // Unrecorded, the folder is taken as before the places were kept; a place left behind that no
  // longer fits would refuse the folder once it has decisions.
  if (!written && recorded && !platform::same_volume_place(*recorded, *now)) return std::unexpected(written.error());
  return {};
}

ReviewResult<ReopenedFolder> reopen_reviewed_folder(DesktopWorkspace& workspace, const std::string& folder_id,
                                                    const desktop::AuthorizedFolder& held) {
  const std::optional<platform::VolumePlace> recorded = BRISVALE_TRY(recorded_place(workspace, folder_id));
  if (auto same = desktop::reopen_folder_in_place(held)) {
    // A FUSE drive's device number and inode numbers come again on another card; its volume tells.
    const std::optional<platform::VolumePlace> here = place_of(*same);
    if (recorded && here && !platform::same_volume_place(*recorded, *here)) return std::unexpected(not_reviewed_drive());
    return ReopenedFolder{std::move(*same), ReopenedBy::SameDirectory};
  }
  auto reopened = desktop::open_authorized_folder(held.path);
  if (!reopened || reopened->path != held.path) {
    return std::unexpected(review_error_from_browse(desktop::BrowseError::FolderUnavailable));
  }
  const std::optional<platform::VolumePlace> now = place_of(*reopened);
  if (!recorded || !now || !platform::same_volume_place(*recorded, *now)) return std::unexpected(not_reviewed_drive());
  return ReopenedFolder{std::move(*reopened), ReopenedBy::RecordedPlace};
}

ReviewResult<void> drop_review(DesktopWorkspace& workspace, const std::string& folder_id) {
  auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), review_error_from_workspace);
  uint64_t revision = 1;
  if (const auto found = sessions->find(folder_id); found != sessions->end()) revision = found->second.revision;
  {
    auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
    const std::optional<int64_t> stored =
        BRISVALE_TRY_MAP(read_stored_revision(*db, folder_id), review_error_from_folder_memory);
    if (stored && *stored > 0) revision = std::max(revision, static_cast<uint64_t>(*stored));
  }
  ReviewSessionWrite change;
  change.folder_id = folder_id;
  change.revision = revision + 1;
  change.clear_pending = ClearPending::Yes;
  BRISVALE_TRY_MAP(save_review_session(workspace.folder_memory, change), review_error_from_folder_memory);
  {
    auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
    BRISVALE_TRY_MAP(forget_folder_place(*db, folder_id), review_error_from_folder_memory);
  }
  if (const auto found = sessions->find(folder_id); found != sessions->end()) {
    found->second.decisions.clear();
    found->second.revision = revision + 1;
  }
  return {};
}

}  // namespace brisvale::app
