/*
 * Works out how an unsettled change ended by comparing the disk with its stored intent, and
 * answers Release, Complete or Park. The intent is parsed first, then the source is hashed; a
 * change with a target has its destination hashed too, and a trash change whose source is missing
 * has the Trash folders searched. Release needs at least an unchanged source, Complete needs a
 * missing source and a matching file elsewhere, and the rest is parked with a reason. The
 * taken_from argument changes only the wording of that reason, never the choice.
 */
#include "app/apply/reconcile_decision.h"

#include <vector>

#include "desktop/operations/operation_intent.h"
#include "desktop/trash/trash_search.h"

namespace brisvale::app {
namespace {

constexpr std::string_view kTrashGone = "the file is gone but no Trash receipt was recorded; it was not assumed deleted";
constexpr std::string_view kMismatch = "the source and destination do not match what was reviewed; neither was touched";
constexpr std::string_view kNoLongerMatches = "the file no longer matches what was reviewed";

// False for a missing or unverifiable file as well as a changed one, so false does not mean the
// file is gone; callers test ProbeMissing for that.
bool unchanged(const FileProbe& probe, const desktop::FileFingerprint& reviewed) {
  const auto* present = std::get_if<ProbePresent>(&probe);
  return present && desktop::fingerprints_match(present->fingerprint, reviewed);
}

// What the look at one place saw, to follow "the file" or "the source".
std::string seen(const FileProbe& probe, const desktop::FileFingerprint& reviewed) {
  if (std::holds_alternative<ProbeMissing>(probe)) return "is missing";
  if (std::holds_alternative<ProbeUnverifiable>(probe)) return "cannot be verified";
  return unchanged(probe, reviewed) ? "matches what was reviewed" : "does not match what was reviewed";
}

std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (const std::string& part : texts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The matching files of a search that no other change holds, and how many others hold.
struct FreeMatches {
  std::vector<desktop::TrashReceipt> free;
  size_t held = 0;
};

// Splits the matches by asking held about each location: a Trash file that another applied change
// owns must not be credited to this one. Of three matches with one held, free gets two and held
// becomes 1.
FreeMatches free_matches(const desktop::TrashSearch& search, const HeldElsewhere& held) {
  FreeMatches matches;
  for (const desktop::TrashReceipt& receipt : search.matches) {
    if (held(receipt.location)) {
      ++matches.held;
    } else {
      matches.free.push_back(receipt);
    }
  }
  return matches;
}

// What a search of the Trash folders found, when it did not settle the change.
std::string search_seen(const desktop::TrashSearch& search, const FreeMatches& matches) {
  std::string text;
  if (search.searched.empty()) {
    text = "no Trash folder could be searched";
  } else if (matches.free.empty()) {
    text = "no file matching it is in the Trash folders searched (" + joined(search.searched) + ")";
  } else if (matches.free.size() == 1) {
    // decide_trash has already completed the case of one free match with nothing unsearched, so a
    // single match here means that a folder was left out.
    text = "a file matching it is in the Trash folders searched (" + joined(search.searched) +
           "), but not every Trash folder could be searched, so it was not chosen";
  } else {
    text = std::to_string(matches.free.size()) + " files matching it are in the Trash folders searched (" +
           joined(search.searched) + "), so none was chosen";
  }
  // Two free matches and one held in folders A and B read: 2 files matching it are in the Trash
  // folders searched (A, B), so none was chosen; 1 more matching file belongs to another applied
  // change.
  if (matches.held == 1) text += "; 1 more matching file belongs to another applied change";
  if (matches.held > 1) {
    text += "; " + std::to_string(matches.held) + " more matching files belong to other applied changes";
  }
  if (!search.unsearched.empty()) text += "; not searched: " + joined(search.unsearched);
  return text;
}

desktop::OperationOutcome recovered_record(const desktop::OperationIntent& intent) {
  desktop::OperationOutcome record;
  record.before_path = intent.file.relative;
  record.before = desktop::format_fingerprint(intent.file);
  record.recovered = true;
  return record;
}

// Relies on decide() having released an unchanged source already: a source that is present here is
// a changed one, and is parked without a search.
Decision decide_trash(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                      const desktop::OperationIntent& intent, const FileProbe& source, TakenFrom taken_from,
                      const HeldElsewhere& held) {
  // A file in its place, changed or not to be looked at, is not reported gone.
  if (!std::holds_alternative<ProbeMissing>(source)) {
    return Park{"the file in its place " + seen(source, intent.file) + "; it was not assumed deleted"};
  }
  const desktop::TrashSearch search = desktop::search_trash_for(trash, folder, intent.file);
  FreeMatches matches = free_matches(search, held);
  // One match counts only when no Trash folder was left out: the photo may lie there too.
  if (matches.free.size() == 1 && search.unsearched.empty()) {
    desktop::OperationOutcome record = recovered_record(intent);
    record.trash = std::move(matches.free.front());
    return Complete{std::move(record)};
  }
  const std::string first = taken_from == TakenFrom::Interrupted ? std::string(kTrashGone) : "the file is missing";
  return Park{first + "; " + search_seen(search, matches)};
}

Decision decide(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                const desktop::OperationIntent& intent, TakenFrom taken_from, const HeldElsewhere& held) {
  const FileProbe source = probe_file_fingerprint(folder, intent.file.relative);
  const bool source_unchanged = unchanged(source, intent.file);
  const auto target = desktop::organise_target(intent);
  if (!target) {
    // Comes before the split by kind: an unchanged file in its place can be retried whether the
    // intent was to trash it or to organise it without a target.
    if (source_unchanged) return Release{};
    if (intent.action.kind == desktop::IntentActionKind::Trash) {
      return decide_trash(folder, trash, intent, source, taken_from, held);
    }
    if (taken_from == TakenFrom::Interrupted) return Park{std::string(kNoLongerMatches)};
    return Park{"the file " + seen(source, intent.file)};
  }
  const FileProbe destination = probe_file_fingerprint(folder, *target);
  // Both halves are needed: a matching destination with the source still there is parked, and so
  // is a missing source without a match.
  if (std::holds_alternative<ProbeMissing>(source) && unchanged(destination, intent.file)) {
    desktop::OperationOutcome record = recovered_record(intent);
    record.after_path = *target;
    record.after = desktop::format_fingerprint(std::get<ProbePresent>(destination).fingerprint);
    return Complete{std::move(record)};
  }
  // A destination that holds anything, or cannot be verified, blocks the retry even when the
  // source is unchanged.
  if (source_unchanged && std::holds_alternative<ProbeMissing>(destination)) return Release{};
  if (taken_from == TakenFrom::Interrupted) return Park{std::string(kMismatch)};
  return Park{"the source " + seen(source, intent.file) + " and the destination " + seen(destination, intent.file) +
              "; neither was touched"};
}

}  // namespace

FileProbe probe_file_fingerprint(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative) {
  auto fingerprint = desktop::hash_file_stable(folder, relative);
  if (fingerprint) return ProbePresent{std::move(*fingerprint)};
  // Only NotFound counts as missing. Any other error must stay unverifiable, since a missing
  // source is what lets decide() complete a change.
  if (fingerprint.error().is_io_kind(platform::OsErrorKind::NotFound)) return ProbeMissing{};
  return ProbeUnverifiable{};
}

Decision decide_reconciliation(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                               std::string_view intent_text, TakenFrom taken_from, const HeldElsewhere& held) {
  auto intent = desktop::parse_intent(intent_text, folder);
  if (!intent) return Park{"stored intent cannot be verified: " + desktop::display_operation_error(intent.error())};
  return decide(folder, trash, *intent, taken_from, held);
}

}  // namespace brisvale::app
