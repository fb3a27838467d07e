#include "app/apply/recovery/reconcile_decision.h"

#include <optional>
#include <vector>

#include "app/apply/names/change_names.h"
#include "app/apply/names/file_probe.h"
#include "app/apply/names/name_decision.h"
#include "app/apply/names/name_drive.h"
#include "app/apply/names/name_look.h"
#include "app/apply/recovery/behind_later_change.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/trash/trash_search.h"
#include "platform/link_count.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTrashGone =
    "the file is gone but no Trash receipt was recorded; it was not assumed deleted";
constexpr std::string_view kMismatch = "the source and destination do not match what was reviewed; neither was touched";
constexpr std::string_view kNoLongerMatches = "the file no longer matches what was reviewed";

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

std::string seen(PhotoSeen photo) {
  switch (photo) {
    case PhotoSeen::Reviewed: return "matches what was reviewed";
    case PhotoSeen::Changed: return "does not match what was reviewed";
    case PhotoSeen::Missing: return "is missing";
    case PhotoSeen::Unreadable:
    case PhotoSeen::NotLooked: break;
  }
  return "cannot be verified";
}

std::string seen(NameSeen name) {
  switch (name) {
    case NameSeen::Missing: return "is missing";
    case NameSeen::SameFile: return "is another name of the source";
    case NameSeen::Reviewed: return "matches what was reviewed";
    case NameSeen::Placeholder: return "is the empty file that reserved it";
    case NameSeen::EmptyFile: return "is an empty file";
    case NameSeen::Other: return "does not match what was reviewed";
    case NameSeen::Unreadable: break;
  }
  return "cannot be verified";
}

std::string joined(const std::vector<std::string>& texts, std::string_view between = ", ") {
  std::string text;
  for (const std::string& part : texts) text += (text.empty() ? "" : std::string(between)) + part;
  return text;
}

std::string shown(const fs::path& path) { return platform::utf8_lossy(path.native()); }

// The matching files of a search that no other change holds, and how many others hold.
struct FreeMatches {
  std::vector<desktop::TrashReceipt> free;
  size_t held = 0;
};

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
    text = "a file matching it is in the Trash folders searched (" + joined(search.searched) +
           "), but not every Trash folder could be searched, so it was not chosen";
  } else {
    text = std::to_string(matches.free.size()) + " files matching it are in the Trash folders searched (" +
           joined(search.searched) + "), so none was chosen";
  }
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

// A Trash change whose photo is under none of its names: the Trash folders its move could have
// used are searched for the photo.
Decision search_the_trash(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                          const desktop::OperationIntent& intent, TakenFrom taken_from, const HeldElsewhere& held) {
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

// One name the change may have made, with what proves an empty file under it the change's own;
// a second name of the photo found in a Trash folder comes with its place.
struct Candidate {
  desktop::ChangeName name;
  bool recorded = true;
  EmptyFileProof proof;
  std::optional<NamePlace> place;
};

// What the look at one candidate found and what became of it.
struct Looked {
  Candidate candidate;
  std::optional<NamePlace> place;
  NameFound found;
  NameAction action;
  std::optional<std::string> left;  // what its step could not do
};

// What the disk shows of a change that recorded no names: for a move into a Trash, the names of
// the disk Trash whose record names the photo (only this program gives them), and the other
// names the photo's file has in a Trash folder (a staged Trash name, one the person made), which
// are decided by what lies under them alone: the photo's own file there is a second name of it.
struct FoundOnTheDisk {
  std::vector<Candidate> candidates;
  std::vector<std::string> unlisted;
};

FoundOnTheDisk trash_names_on_the_disk(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                                       const desktop::OperationIntent& intent) {
  FoundOnTheDisk found;
  const desktop::RecordedDiskNames recorded = desktop::disk_trash_names_recorded_for(folder, intent.file.relative);
  for (const desktop::PlannedTrashName& planned : recorded.names) {
    desktop::ChangeName name = trash_change_name(planned);
    EmptyFileProof proof(name, intent.file.size, PhotoInPlace::No);
    found.candidates.push_back(Candidate{std::move(name), false, proof, std::nullopt});
  }
  if (recorded.unlisted) found.unlisted.push_back(*recorded.unlisted);
  const desktop::TrashSecondNames seconds = desktop::trash_second_names(trash, folder, intent.file.relative);
  for (const desktop::TrashSecondName& second : seconds.found) {
    const std::string location = shown(second.trash.path / second.token);
    bool listed = false;
    for (const Candidate& candidate : found.candidates) listed = listed || candidate.name.location == location;
    if (listed) continue;
    // No empty file under it is the change's: it is looked at for the photo's own file alone.
    found.candidates.push_back(Candidate{
        desktop::ChangeName{desktop::ChangeNameKind::TrashName, {}, second.token, location, std::nullopt}, false,
        EmptyFileProof{}, NamePlace{second.trash, second.token, second.record_folder, location}});
  }
  found.unlisted.insert(found.unlisted.end(), seconds.unlisted.begin(), seconds.unlisted.end());
  return found;
}

Links links_of(const desktop::AuthorizedFolder& folder, const fs::path& relative) {
  auto links = platform::link_count_beneath(folder.dir->get(), relative.native());
  if (!links || *links == 0) return Links::Unknown;
  return *links == 1 ? Links::One : Links::Several;
}

// The park reason of a change whose look settled nothing.
std::string park_reason(ChangeKind kind, TakenFrom taken_from, const PhotoLook& photo,
                        const std::vector<Looked>& looked, const FoundOnTheDisk& disk, bool unlooked) {
  std::vector<std::string> parts;
  for (const Looked& name : looked) {
    if (name.left) parts.push_back(*name.left);
  }
  if (!parts.empty()) return joined(parts, "; ");
  if (unlooked && photo.seen == PhotoSeen::Reviewed) {
    return "the file in its place has another name, and not every Trash folder could be listed to look for it "
           "(not listed: " + joined(disk.unlisted) + "); it was not taken as untouched";
  }
  for (const Looked& name : looked) {
    if (name.found.seen == NameSeen::Unreadable || name.found.record == RecordSeen::Unreadable) {
      parts.push_back(name.found.problem);
    }
  }
  const std::string problems = parts.empty() ? std::string() : "; " + joined(parts, "; ");
  if (kind == ChangeKind::IntoTrash) {
    if (photo.seen == PhotoSeen::Missing) {
      std::vector<std::string> names;
      for (const Looked& name : looked) names.push_back(name.candidate.name.location + " " + seen(name.found.seen));
      return "the file is missing, and its Trash name " + joined(names) + "; it was not assumed deleted" + problems;
    }
    return "the file in its place " + seen(photo.seen) + "; it was not assumed deleted" + problems;
  }
  if (taken_from == TakenFrom::Interrupted && problems.empty()) return std::string(kMismatch);
  const std::string destination = looked.empty() ? std::string("is missing") : seen(looked.front().found.seen);
  return "the source " + seen(photo.seen) + " and the destination " + destination + "; neither was touched" + problems;
}

// What a release leaves that the person should know: an empty file under the change's new name
// that nothing proves its own (it may be the person's), and names known from the disk alone.
std::string release_note(const std::vector<Looked>& looked) {
  std::vector<std::string> notes;
  bool from_the_disk = false;
  for (const Looked& name : looked) {
    if (name.found.seen == NameSeen::EmptyFile) {
      const std::string_view why = name.candidate.recorded ? ", which nothing proves this change made,"
                                                           : ", which no record of this change names,";
      notes.push_back("the empty file at " + name.candidate.name.location + std::string(why) + " was left as it is");
    }
    from_the_disk = from_the_disk || (!name.candidate.recorded && name.action.step != NameStep::None);
  }
  if (from_the_disk) {
    notes.push_back("this change recorded no names, so its names in the Trash were known from the disk");
  }
  return joined(notes, "; ");
}

Decision complete_with(ChangeKind kind, const desktop::OperationIntent& intent, const PhotoLook& photo,
                       const Looked& name) {
  desktop::OperationOutcome record = recovered_record(intent);
  const desktop::FileFingerprint& found =
      name.found.seen == NameSeen::SameFile ? *photo.fingerprint : *name.found.fingerprint;
  if (kind == ChangeKind::Move) {
    record.after_path = desktop::organise_target(intent);
    record.after = desktop::format_fingerprint(found);
  } else {
    record.trash = desktop::TrashReceipt{name.candidate.name.place, name.candidate.name.location,
                                         name.candidate.name.name, desktop::format_fingerprint(found), true};
  }
  return Complete{std::move(record)};
}

Reconciliation reconcile_intent(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                                const desktop::OperationIntent& intent, std::span<const desktop::ChangeName> recorded,
                                TakenFrom taken_from, const HeldElsewhere& held) {
  const auto target = desktop::organise_target(intent);
  const ChangeKind kind = target ? ChangeKind::Move : ChangeKind::IntoTrash;
  const desktop::ChangeNameKind name_kind =
      kind == ChangeKind::Move ? desktop::ChangeNameKind::Destination : desktop::ChangeNameKind::TrashName;
  const PhotoLook photo = look_at_photo(folder, intent.file.relative, intent.file);
  // With the photo seen in its place, nothing but the change's reserve is under its own random
  // Trash name, an empty photo's too.
  std::vector<Candidate> candidates;
  for (const desktop::ChangeName& name : recorded) {
    if (name.kind != name_kind) continue;
    candidates.push_back(
        Candidate{name, true, EmptyFileProof(name, intent.file.size, in_place_when(photo.seen)), std::nullopt});
  }
  FoundOnTheDisk disk;
  const bool from_the_disk = candidates.empty();
  if (from_the_disk && kind == ChangeKind::IntoTrash && photo.seen == PhotoSeen::Missing) {
    // Nothing binds a name to the photo once it is gone: every Trash folder is searched, and
    // one matching file, no more, counts.
    return Reconciliation{search_the_trash(folder, trash, intent, taken_from, held), {}};
  }
  if (from_the_disk && kind == ChangeKind::IntoTrash) {
    disk = trash_names_on_the_disk(folder, trash, intent);
    candidates = disk.candidates;
  } else if (from_the_disk) {
    // The destination is the intent's; an empty file there may be the person's own.
    const std::string location = shown(*target);
    candidates.push_back(Candidate{desktop::ChangeName{desktop::ChangeNameKind::Destination,
                                                       *intent.action.destination, shown(target->filename()), location,
                                                       std::nullopt},
                                   false, EmptyFileProof{}, std::nullopt});
  }

  std::vector<Looked> looked;
  std::vector<NameAction> actions;
  NamePlaces places(folder, trash);
  for (const Candidate& candidate : candidates) {
    Looked name{candidate, std::nullopt, {}, {}, std::nullopt};
    auto place =
        candidate.place ? std::expected<NamePlace, NameLookError>(*candidate.place) : places.of(candidate.name);
    name.found = place ? look_at_name(*place, photo, &intent.file, candidate.proof)
                       : unreadable_name(display_name_look_error(place.error()));
    if (place) name.place = std::move(*place);
    const bool held_there = candidate.name.kind == desktop::ChangeNameKind::TrashName && held(candidate.name.location);
    // A destination is the intent's own name, recorded or not.
    const Bound bound = candidate.recorded || kind == ChangeKind::Move ? Bound::Recorded : Bound::FoundOnDisk;
    name.action =
        settle_name(NameLook{kind, Standing::Open, photo.seen, name.found.seen, name.found.record, held_there, bound});
    looked.push_back(std::move(name));
  }
  // Every step that clears a name runs now; the old name of a move goes only once the change is
  // known to complete with its new one.
  for (Looked& name : looked) {
    if (name.action.step == NameStep::RemoveOldName || !name.place) continue;
    name.left = take_name_step(name.action.step, *name.place, folder, intent.file.relative, name.candidate.proof);
    if (name.left) name.action.verdict = NameVerdict::Unclear;
  }
  for (const Looked& name : looked) actions.push_back(name.action);
  const bool unlooked = !disk.unlisted.empty();
  ChangeSettlement settlement =
      settle_change(kind, photo.seen, actions, unlooked, links_of(folder, intent.file.relative));
  if (settlement.verdict == ChangeVerdict::Complete) {
    Looked& completing = looked[*settlement.completing];
    if (completing.action.step == NameStep::RemoveOldName) {
      completing.left = take_name_step(NameStep::RemoveOldName, *completing.place, folder, intent.file.relative,
                                       completing.candidate.proof);
      if (completing.left) settlement.verdict = ChangeVerdict::Park;
    }
  }

  // Nothing found under a name says nothing is left there only on the change's own drive: another
  // card at the folder's place holds nothing of the change's, and its names wait for their card.
  Reconciliation result{Park{}, {}};
  for (const Looked& name : looked) {
    if (name.candidate.recorded && name.action.verdict == NameVerdict::NotHere && !name.left &&
        !waits_for_its_drive(name.action.step, folder, name.candidate.name, intent, std::nullopt)) {
      result.settled_names.push_back(name.candidate.name);
    }
  }
  switch (settlement.verdict) {
    case ChangeVerdict::Complete:
      result.decision = complete_with(kind, intent, photo, looked[*settlement.completing]);
      break;
    case ChangeVerdict::Release:
      result.decision = Release{release_note(looked)};
      break;
    case ChangeVerdict::Search:
      result.decision = search_the_trash(folder, trash, intent, taken_from, held);
      break;
    case ChangeVerdict::Park:
      result.decision = Park{park_reason(kind, taken_from, photo, looked, disk, unlooked)};
      break;
  }
  return result;
}

// An organise change without a destination moves nothing: it is untouched while its photo is.
Decision decide_without_target(const desktop::AuthorizedFolder& folder, const desktop::OperationIntent& intent,
                               TakenFrom taken_from) {
  const FileProbe source = probe_file_fingerprint(folder, intent.file.relative);
  if (unchanged(source, intent.file)) return Release{{}};
  if (taken_from == TakenFrom::Interrupted) return Park{std::string(kNoLongerMatches)};
  return Park{"the file " + seen(source, intent.file)};
}

}  // namespace

Reconciliation reconcile_change(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                                std::string_view intent_text, std::span<const desktop::ChangeName> recorded,
                                TakenFrom taken_from, const HeldElsewhere& held,
                                const desktop::OperationOutcome* later) {
  auto intent = desktop::parse_intent(intent_text, folder);
  if (!intent) {
    return Reconciliation{Park{"stored intent cannot be verified: " + desktop::display_operation_error(intent.error())},
                          {}};
  }
  if (later) return settle_behind_later_change(folder, trash, *intent, recorded, *later, held);
  if (intent->action.kind == desktop::IntentActionKind::Organise && !desktop::organise_target(*intent)) {
    return Reconciliation{decide_without_target(folder, *intent, taken_from), {}};
  }
  return reconcile_intent(folder, trash, *intent, recorded, taken_from, held);
}

}  // namespace brisvale::app
