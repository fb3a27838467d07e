#include "app/review/decision_sort.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "app/records/review_records.h"
#include "app/review/decided_photo.h"
#include "app/store/history_store.h"
#include "desktop/browser/gone_items.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/safety/authorized_folder.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

// A decision and the photo it was made on: its image id and that photo's revision.
using DecidedPhoto = std::pair<std::string, std::string>;

std::optional<pairing::PendingDecision> read_decision(const std::string& image_id, const std::string& text) {
  auto decision = parse_pending_decision(text);
  if (!decision || decision->image.id != image_id) return std::nullopt;
  return std::move(*decision);
}

// The ids among `candidates` whose file a look at the directory does not find; none when the
// listing was cut short or the look cannot list the directory to its end.
std::set<std::string> really_gone(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                  std::vector<std::string> candidates) {
  if (candidates.empty() || scanned.listing.truncated) return {};
  desktop::IdKey key{};
  {
    auto browser = workspace.browser.lock();
    if (!browser) return {};
    key = (*browser)->id_key;
  }
  auto gone = desktop::items_gone_from_folder(scanned.granted, key, scanned.listing.id, std::move(candidates));
  if (!gone) return {};
  return {gone->begin(), gone->end()};
}

// Whether the file at `relative` below `folder` is the one a record's fingerprint text describes,
// by its size, times and contents; any read that fails says it is not.
bool file_as_recorded(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative,
                      std::string_view fingerprint) {
  const auto expected = desktop::parse_file_fingerprint(folder, relative, fingerprint);
  return expected && desktop::check_unchanged(folder, *expected).has_value();
}

// Whether what the applied change made is on this directory as the change left it: the moved
// photo at its destination beneath the folder, or the trashed photo in the Trash its receipt
// names. A photo put back by hand and decided again, or another drive at the folder's place,
// shows neither.
bool result_found(const desktop::OpenFolder& scanned, const desktop::OperationOutcome& outcome) {
  if (outcome.after_path && outcome.after) return file_as_recorded(scanned.granted, *outcome.after_path, *outcome.after);
  if (!outcome.trash) return false;
  const desktop::TrashReceipt& receipt = *outcome.trash;
  const std::filesystem::path location(receipt.location);
  if (receipt.token.empty() || location.filename() != receipt.token) return false;
  const auto trash = desktop::open_authorized_folder(location.parent_path());
  return trash && file_as_recorded(*trash, receipt.token, receipt.snapshot);
}

// Whether the change stands as applied: its journal entry is applied, no undo took it back, and
// its result is found here. A read that fails tells that it may not stand, so nothing is pruned
// on it.
bool change_stands(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned, const std::string& journal_id) {
  desktop::JournalEntry entry;
  {
    auto journal = workspace.journal.lock();
    if (!journal) return false;
    const auto receipt = desktop::find_undo_receipt(**journal, "", journal_id);
    if (!receipt || receipt->has_value()) return false;
    auto loaded = desktop::load_operation(**journal, journal_id);
    if (!loaded || !loaded->has_value()) return false;
    entry = std::move(**loaded);
  }
  if (entry.state != desktop::OperationState::Applied) return false;
  const auto outcome = desktop::parse_outcome(entry.outcome.value_or(""));
  return outcome && result_found(scanned, *outcome);
}

// Which of `gone` the History records as carried out and still standing: a completed change of the
// folder's approved batches whose planned decision is for that photo, at that revision, that no
// undo took back and whose result is on this directory.
std::set<DecidedPhoto> applied_among(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                     const std::set<DecidedPhoto>& gone) {
  std::set<DecidedPhoto> applied;
  if (gone.empty()) return applied;
  auto completed = completed_operations_of(workspace.history, scanned.listing.id);
  if (!completed) return applied;
  for (const CompletedOperation& operation : *completed) {
    auto planned = pairing::parse_planned_operation(operation.payload);
    if (!planned) continue;
    DecidedPhoto photo{planned->decision.image.id, planned->decision.expected_image_revision};
    if (!gone.contains(photo) || applied.contains(photo)) continue;
    if (change_stands(workspace, scanned, operation.journal_id)) applied.insert(std::move(photo));
  }
  return applied;
}

// The kept-aside decisions sorted by their photos: those to bring back, and those whose photo is
// not listed.
struct AsideSorted {
  std::vector<AsideRow> brought_back;
  std::vector<AsideRow> absent;
};

// Brings back the kept-aside decisions whose photo is listed and found as decided, one an image,
// unless a pending decision of that image stays (it is in `staying`).
AsideSorted bring_back_found(const desktop::OpenFolder& scanned, PhotoChecks& checks,
                             const std::vector<AsideRow>& aside, const std::set<std::string>& staying) {
  AsideSorted sorted;
  std::set<std::string> back;
  for (const AsideRow& row : aside) {
    const auto decision = read_decision(row.image_id, row.decision);
    if (!decision || decision->expected_image_revision != row.revision) continue;
    const auto relative = scanned.item_paths.find_path(scanned.listing.items, row.image_id);
    if (!relative) {
      sorted.absent.push_back(row);
    } else if (!staying.contains(row.image_id) && !back.contains(row.image_id) &&
               is_decided_photo(checks, row.image_id, *relative, row.revision)) {
      back.insert(row.image_id);
      sorted.brought_back.push_back(row);
    }
  }
  return sorted;
}

}  // namespace

ReviewResult<DecisionSort> sort_decisions_by_photos(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                                    const std::vector<PendingRow>& pending,
                                                    const std::vector<AsideRow>& aside,
                                                    const std::vector<VerifiedPhoto>& known) {
  DecisionSort sort;
  PhotoChecks checks = start_photo_checks(scanned, known, workspace.photo_check_clock());
  const auto& items = scanned.listing.items;
  // Images whose pending row stays, so that no kept-aside decision replaces it.
  std::set<std::string> staying;
  std::vector<AsideRow> absent_pending;

  for (const PendingRow& row : pending) {
    const auto decision = read_decision(row.image_id, row.decision);
    if (!decision) {
      staying.insert(row.image_id);
      continue;
    }
    AsideRow kept{row.image_id, decision->expected_image_revision, row.decision};
    const auto relative = scanned.item_paths.find_path(items, row.image_id);
    if (!relative) {
      absent_pending.push_back(std::move(kept));
    } else if (is_decided_photo(checks, row.image_id, *relative, kept.revision)) {
      staying.insert(row.image_id);
      sort.found_decided_photo = true;
    } else {
      sort.set_aside.push_back(std::move(kept));
    }
  }
  AsideSorted kept_aside = bring_back_found(scanned, checks, aside, staying);
  std::vector<AsideRow> absent_aside = std::move(kept_aside.absent);
  sort.brought_back = std::move(kept_aside.brought_back);
  sort.found_decided_photo = sort.found_decided_photo || !sort.brought_back.empty();

  std::vector<std::string> candidates;
  for (const AsideRow& row : absent_pending) candidates.push_back(row.image_id);
  for (const AsideRow& row : absent_aside) candidates.push_back(row.image_id);
  const std::set<std::string> gone = really_gone(workspace, scanned, std::move(candidates));
  std::set<DecidedPhoto> gone_photos;
  for (const auto* rows : {&absent_pending, &absent_aside}) {
    for (const AsideRow& row : *rows) {
      if (gone.contains(row.image_id)) gone_photos.emplace(row.image_id, row.revision);
    }
  }
  const std::set<DecidedPhoto> applied = applied_among(workspace, scanned, gone_photos);
  const auto stale = [&](const AsideRow& row) { return applied.contains({row.image_id, row.revision}); };

  for (AsideRow& row : absent_pending) {
    if (stale(row)) {
      sort.pruned.push_back(std::move(row.image_id));
    } else {
      sort.set_aside.push_back(std::move(row));
    }
  }
  for (AsideRow& row : absent_aside) {
    if (stale(row)) sort.aside_pruned.push_back(std::move(row));
  }
  // What is left: the pending rows that stay or came back, those set aside, and the kept-aside
  // ones that neither came back nor went.
  sort.verified = std::move(checks.verified);
  sort.keeps_decisions = !staying.empty() || !sort.brought_back.empty() || !sort.set_aside.empty() ||
                         aside.size() > sort.aside_pruned.size() + sort.brought_back.size();
  return sort;
}

DecisionSort sort_kept_aside_back(DesktopWorkspace& workspace, const desktop::OpenFolder& scanned,
                                   const std::vector<PendingRow>& pending, const std::vector<AsideRow>& aside,
                                   const std::vector<VerifiedPhoto>& known) {
  DecisionSort sort;
  PhotoChecks checks = start_photo_checks(scanned, known, workspace.photo_check_clock());
  std::set<std::string> staying;
  for (const PendingRow& row : pending) staying.insert(row.image_id);
  sort.brought_back = bring_back_found(scanned, checks, aside, staying).brought_back;
  sort.found_decided_photo = !sort.brought_back.empty();
  sort.verified = std::move(checks.verified);
  sort.keeps_decisions = !staying.empty() || !sort.brought_back.empty() || aside.size() > sort.brought_back.size();
  return sort;
}

}  // namespace brisvale::app
