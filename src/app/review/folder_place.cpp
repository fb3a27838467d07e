#include "app/review/folder_place.h"

#include <algorithm>
#include <utility>

#include "app/records/review_records.h"
#include "platform/try.h"
#include "platform/volume_place.h"

namespace brisvale::app {
namespace {

// What an opening needs to know of the folder's stored review before it judges the place.
struct StoredFacts {
  bool has_decisions = false;
  std::optional<platform::VolumePlace> place;
  // Kept-aside rows are stored while the folder has no stored session: this build keeps none
  // without one, so they were left by a removal of the folder in a build that did not know them.
  bool leftover_aside = false;
  // Decisions kept aside for the folder, a leftover's excepted.
  bool keeps_aside = false;
};

ReviewResult<StoredFacts> read_stored_facts(DesktopWorkspace& workspace, const std::string& folder_id) {
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  StoredFacts facts;
  const bool pending = BRISVALE_TRY_MAP(has_pending_rows(*db, folder_id), review_error_from_folder_memory);
  const AsideStanding aside = BRISVALE_TRY_MAP(read_aside_standing(*db, folder_id), review_error_from_folder_memory);
  facts.place = BRISVALE_TRY_MAP(read_folder_place(*db, folder_id), review_error_from_folder_memory);
  facts.leftover_aside = aside == AsideStanding::Leftover;
  facts.keeps_aside = aside == AsideStanding::KeptAside;
  facts.has_decisions = pending || facts.keeps_aside;
  return facts;
}

// The rows an opening judged by its photos sorts: every decision and the photos' keys.
struct StoredDecisions {
  std::vector<PendingRow> pending;
  std::vector<AsideRow> aside;
  std::vector<VerifiedPhoto> keys;
};

ReviewResult<StoredDecisions> read_stored_decisions(DesktopWorkspace& workspace, const std::string& folder_id,
                                                    bool leftover_aside) {
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  StoredDecisions stored;
  stored.pending = BRISVALE_TRY_MAP(read_pending_rows(*db, folder_id), review_error_from_folder_memory);
  if (!leftover_aside) {
    stored.aside = BRISVALE_TRY_MAP(read_aside_rows(*db, folder_id), review_error_from_folder_memory);
  }
  stored.keys = BRISVALE_TRY_MAP(read_verified_photos(*db, folder_id), review_error_from_folder_memory);
  return stored;
}

// The leftover kept-aside rows go before anything of the opening is stored, so that no later step
// brings them back as decisions of the folder.
ReviewResult<void> drop_leftovers(DesktopWorkspace& workspace, const std::string& folder_id,
                                  const FolderOpening& opening) {
  if (!opening.drop_leftover_aside) return {};
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  BRISVALE_TRY_MAP(drop_leftover_aside_rows(*db, folder_id), review_error_from_folder_memory);
  return {};
}

// The place written for a folder whose directory is now at `now`: recorded, or forgotten where
// it cannot be read; nothing where it is recorded already.
PlaceWrite take_place(const std::optional<platform::VolumePlace>& recorded,
                      const std::optional<platform::VolumePlace>& now) {
  if (!now) return recorded ? PlaceWrite::Forget : PlaceWrite::Keep;
  return recorded == now ? PlaceWrite::Keep : PlaceWrite::Record;
}

ReviewResult<uint64_t> stored_revision(DesktopWorkspace& workspace, const std::string& folder_id) {
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  const std::optional<int64_t> stored =
      BRISVALE_TRY_MAP(read_stored_revision(*db, folder_id), review_error_from_folder_memory);
  return stored && *stored > 0 ? static_cast<uint64_t>(*stored) : uint64_t{1};
}

// The kept-aside rows that come back, as the session in memory holds them.
void bring_back_in_memory(ReviewSession& session, const std::vector<AsideRow>& rows) {
  for (const AsideRow& row : rows) {
    auto decision = parse_pending_decision(row.decision);
    if (decision && decision->image.id == row.image_id) session.decisions.insert_or_assign(row.image_id, *decision);
  }
}

// The place alone, where no decision moves: the session row stays as it is.
ReviewResult<void> write_place(DesktopWorkspace& workspace, const std::string& folder_id,
                               const FolderOpening& opening) {
  if (opening.place_write == PlaceWrite::Keep) return {};
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  if (opening.place_write == PlaceWrite::Record && opening.place) {
    BRISVALE_TRY_MAP(write_folder_place(*db, folder_id, *opening.place), review_error_from_folder_memory);
  } else {
    BRISVALE_TRY_MAP(forget_folder_place(*db, folder_id), review_error_from_folder_memory);
  }
  return {};
}

// Whether stored photo keys tell the photos at the opening's place. A key records no volume: on a
// drive that names its own, a kept-aside decision's key may have been taken on another card, whose
// photo of the same name, size and times it would match; there the photos are read instead. The
// keys serve the drives that cannot be told apart, where every opening would read them all.
bool keys_serve(const FolderOpening& opening) {
  return !opening.place || !platform::names_its_volume(*opening.place);
}

// The keys of the photos the opening found as decided by their contents, and the removal of those
// whose decision is gone, where keys serve its drive (keys an earlier build stored on another drive
// stay unread). Only a later opening reads them, and one without them reads the photos again, so an
// opening whose keys cannot be written is not failed for that.
void record_verified(DesktopWorkspace& workspace, const std::string& folder_id, const FolderOpening& opening) {
  if (opening.sort.verified.empty() || !keys_serve(opening)) return;
  auto db = lock_folder_memory(workspace.folder_memory);
  if (!db) return;
  (void)write_verified_photos(**db, folder_id, opening.sort.verified);
}

// The photo keys stored for the folder where they serve its drive, and those of this opening.
std::vector<VerifiedPhoto> usable_keys(const FolderOpening& opening, std::vector<VerifiedPhoto> stored,
                                       const std::vector<VerifiedPhoto>& verified_before) {
  if (!keys_serve(opening)) stored.clear();
  stored.insert(stored.end(), verified_before.begin(), verified_before.end());
  return stored;
}

// Where the directory is the drive whose decisions are pending, the kept-aside decisions whose
// photos are here as decided come back; only those photos are looked at, and nothing where no
// decision is kept aside.
ReviewResult<void> judge_kept_aside_back(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                         const StoredFacts& facts, const std::vector<VerifiedPhoto>& verified_before,
                                         FolderOpening& opening) {
  if (!facts.keeps_aside) return {};
  StoredDecisions stored = BRISVALE_TRY(read_stored_decisions(workspace, scanned.listing.id, false));
  const std::vector<VerifiedPhoto> keys = usable_keys(opening, std::move(stored.keys), verified_before);
  opening.sort = sort_kept_aside_back(workspace, scanned, stored.pending, stored.aside, keys);
  opening.pending = std::move(stored.pending);
  opening.aside = std::move(stored.aside);
  return {};
}

// The opening judged by its photos: the decisions sorted by the photos here, and the place written
// for what the sort found.
ReviewResult<void> sort_by_photos(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                  const StoredFacts& facts, const std::vector<VerifiedPhoto>& verified_before,
                                  FolderOpening& opening) {
  opening.verdict = PlaceVerdict::ByPhotos;
  StoredDecisions stored = BRISVALE_TRY(read_stored_decisions(workspace, scanned.listing.id, facts.leftover_aside));
  const std::vector<VerifiedPhoto> keys = usable_keys(opening, std::move(stored.keys), verified_before);
  opening.sort = BRISVALE_TRY(sort_decisions_by_photos(workspace, scanned, stored.pending, stored.aside, keys));
  if (opening.sort.found_decided_photo || !opening.sort.keeps_decisions) {
    opening.place_write = take_place(facts.place, opening.place);
  } else if (facts.place) {
    // Nothing of its review is here: whatever drive is here, its later decisions must not be taken
    // on the recorded drive by that drive's UUID.
    opening.place_write = PlaceWrite::Forget;
  }
  opening.pending = std::move(stored.pending);
  opening.aside = std::move(stored.aside);
  return {};
}

// Whether another drive than the folder's is at its place: another volume identity than the
// recorded one, where none of the folder's decisions finds its photo as decided. One that does is
// a drive of this folder still (a card whose review was kept aside while another card was here):
// its decisions are the ones shown then, and the other drive's are kept aside.
bool another_drive_here(PlaceVerdict place, const DecisionSort& by_photos) {
  return place == PlaceVerdict::AnotherDrive && !by_photos.found_decided_photo;
}

// Whether the opening read the stored decisions, so that a change to them since calls for judging again.
bool judged_on_rows(const FolderOpening& opening) {
  return opening.verdict == PlaceVerdict::ByPhotos || !opening.aside.empty();
}

}  // namespace

ReviewResult<FolderOpening> judge_opening(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                          const std::vector<VerifiedPhoto>& verified_before) {
  const StoredFacts facts = BRISVALE_TRY(read_stored_facts(workspace, scanned.listing.id));
  FolderOpening opening;
  opening.place = place_of(scanned.granted);
  opening.drop_leftover_aside = facts.leftover_aside;
  // A folder without decisions has nothing to lose to any directory: it is wherever it is now.
  if (!facts.has_decisions) {
    opening.place_write = take_place(facts.place, opening.place);
    return opening;
  }
  const PlaceVerdict place = judge_place(facts.place, opening.place);
  if (place == PlaceVerdict::DriveAway) return std::unexpected(ReviewError::of(ReviewErrorKind::DriveAway));
  if (place == PlaceVerdict::ByVolume) {
    opening.verdict = PlaceVerdict::ByVolume;
    BRISVALE_TRY(judge_kept_aside_back(workspace, scanned, facts, verified_before, opening));
    return opening;
  }
  BRISVALE_TRY(sort_by_photos(workspace, scanned, facts, verified_before, opening));
  if (another_drive_here(place, opening.sort)) return std::unexpected(ReviewError::of(ReviewErrorKind::AnotherDrive));
  return opening;
}

ReviewResult<void> settle_opening(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                  FolderOpening opening) {
  const std::string& folder_id = scanned.listing.id;
  if (judged_on_rows(opening)) {
    // Judged before the workspace lock was taken (the start-up restore): a step taken meanwhile
    // (a new review, say) changed what is stored, and the sort is made again from that.
    // What the first judging found by the photos' contents stands: those photos are not read again.
    const StoredDecisions now = BRISVALE_TRY(read_stored_decisions(workspace, folder_id, opening.drop_leftover_aside));
    if (now.pending != opening.pending || now.aside != opening.aside) {
      std::vector<VerifiedPhoto> verified = std::move(opening.sort.verified);
      opening = BRISVALE_TRY(judge_opening(workspace, scanned, verified));
      opening.sort.verified.insert(opening.sort.verified.begin(), verified.begin(), verified.end());
    }
  }
  BRISVALE_TRY(drop_leftovers(workspace, folder_id, opening));
  const DecisionSort& sort = opening.sort;
  if (!sort.changes_anything()) {
    BRISVALE_TRY(write_place(workspace, folder_id, opening));
    record_verified(workspace, folder_id, opening);
    return {};
  }

  auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), review_error_from_workspace);
  const auto held = sessions->find(folder_id);
  const uint64_t revision =
      held != sessions->end() ? held->second.revision : BRISVALE_TRY(stored_revision(workspace, folder_id));
  ReviewSessionWrite change;
  change.folder_id = folder_id;
  change.revision = revision + 1;
  change.removals = sort.pruned;
  change.set_aside = sort.set_aside;
  change.aside_removals = sort.aside_pruned;
  change.brought_back = sort.brought_back;
  change.place_write = opening.place_write;
  if (opening.place) change.place = *opening.place;
  BRISVALE_TRY_MAP(save_review_session(workspace.folder_memory, change), review_error_from_folder_memory);
  if (held != sessions->end()) {
    ReviewSession& session = held->second;
    for (const AsideRow& row : sort.set_aside) session.decisions.erase(row.image_id);
    for (const std::string& image_id : sort.pruned) session.decisions.erase(image_id);
    bring_back_in_memory(session, sort.brought_back);
    session.revision = change.revision;
  }
  record_verified(workspace, folder_id, opening);
  return {};
}

ReviewResult<void> bring_back_kept_aside(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned) {
  const StoredFacts facts = BRISVALE_TRY(read_stored_facts(workspace, scanned.listing.id));
  FolderOpening opening;
  opening.verdict = PlaceVerdict::ByVolume;
  opening.place = place_of(scanned.granted);
  BRISVALE_TRY(judge_kept_aside_back(workspace, scanned, facts, {}, opening));
  if (!opening.sort.changes_anything()) {
    record_verified(workspace, scanned.listing.id, opening);
    return {};
  }
  return settle_opening(workspace, scanned, std::move(opening));
}

ReviewResult<desktop::AuthorizedFolder> reopen_at_path(const desktop::AuthorizedFolder& held) {
  auto reopened = desktop::open_authorized_folder(held.path);
  if (!reopened || reopened->path != held.path) return std::unexpected(ReviewError::of(ReviewErrorKind::DriveAway));
  return std::move(*reopened);
}

ReviewResult<void> drop_review(DesktopWorkspace& workspace, const std::string& folder_id) {
  auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), review_error_from_workspace);
  uint64_t revision = BRISVALE_TRY(stored_revision(workspace, folder_id));
  if (const auto found = sessions->find(folder_id); found != sessions->end()) {
    revision = std::max(revision, found->second.revision);
  }
  ReviewSessionWrite change;
  change.folder_id = folder_id;
  change.revision = revision + 1;
  change.clear_pending = ClearPending::Yes;
  change.place_write = PlaceWrite::Forget;
  BRISVALE_TRY_MAP(save_review_session(workspace.folder_memory, change), review_error_from_folder_memory);
  if (const auto found = sessions->find(folder_id); found != sessions->end()) {
    found->second.decisions.clear();
    found->second.revision = revision + 1;
  }
  return {};
}

ReviewResult<uint64_t> kept_aside_count(DesktopWorkspace& workspace, std::string_view folder_id) {
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  return BRISVALE_TRY_MAP(count_aside_rows(*db, std::string(folder_id)), review_error_from_folder_memory);
}

ReviewResult<void> drop_kept_aside(DesktopWorkspace& workspace, const std::string& folder_id) {
  auto db = BRISVALE_TRY_MAP(lock_folder_memory(workspace.folder_memory), review_error_from_folder_memory);
  BRISVALE_TRY_MAP(drop_aside_rows(*db, folder_id), review_error_from_folder_memory);
  return {};
}

}  // namespace brisvale::app
