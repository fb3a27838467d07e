#include "app/apply/recovery/leftover_sweep.h"

#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/apply/names/change_names.h"
#include "app/apply/names/name_decision.h"
#include "app/apply/names/name_drive.h"
#include "app/apply/names/name_look.h"
#include "app/apply/recovery/undo.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/operations/operation_outcome.h"
#include "platform/dir_fs.h"
#include "platform/random.h"

namespace brisvale::app {
namespace {

bool settled(desktop::OperationState state) {
  return state != desktop::OperationState::InFlight && state != desktop::OperationState::NeedsAttention;
}

// What the sweep does with one name: leaves it for later, or forgets it.
enum class Swept : uint8_t { Kept, Forgotten };

// What the sweep of a receipt's name decided: whether the name is forgotten, the step it had, and
// whether the undo of the change is done on the disk (the photo is under its old name alone).
struct ReceiptNameSwept {
  Swept swept = Swept::Kept;
  NameStep step = NameStep::None;
  bool name_missing = false;  // nothing lay under the name
  bool undo_done = false;
};

// The name an applied change's receipt holds its photo under is recorded again by an undo of the
// change, before its move back, and forgotten once the undo is done: found here, the undo may
// have stopped, or been refused, part way. The photo keeps its old place when it is back there,
// as a move into a Trash keeps a photo found under both names: the receipt's name goes while it
// is a second name of that file, and a Trash record beside the photo in place goes too. Whatever
// else lies under it is the receipt's, and stays.
// `photo` is the look at the photo's old place taken before the change was held busy.
ReceiptNameSwept sweep_receipt_name(const desktop::AuthorizedFolder& folder, const NamePlace& place,
                                    const desktop::OperationIntent& intent, const PhotoLook& photo) {
  const NameFound found = look_at_name(place, photo, nullptr, EmptyFileProof{});
  if (photo.seen == PhotoSeen::Unreadable || found.seen == NameSeen::Unreadable ||
      found.record == RecordSeen::Unreadable) {
    return {};
  }
  const NameAction action =
      settle_name(NameLook{ChangeKind::IntoTrash, Standing::Open, photo.seen, found.seen, found.record, false});
  if (take_name_step(action.step, place, folder, intent.file.relative, EmptyFileProof{})) return {};
  const bool missing = found.seen == NameSeen::Missing;
  return ReceiptNameSwept{Swept::Forgotten, action.step, missing,
                          photo.seen == PhotoSeen::Reviewed && (action.step == NameStep::RemoveNewName || missing)};
}

// What the sweep does with one name, and the receipt of the undo it finds done on the disk.
struct NameSwept {
  Swept swept = Swept::Kept;
  std::optional<std::string> undone;
};

// The applied changes of which an undo is recorded: the undo records the photo's old place before
// it moves the photo back, so a photo back there without it was brought back by someone else.
std::set<std::string> undos_recorded(const std::vector<desktop::NamedChange>& names) {
  std::set<std::string> recorded;
  for (const desktop::NamedChange& named : names) {
    if (named.state != desktop::OperationState::Applied) continue;
    const auto outcome = desktop::parse_outcome(named.outcome.value_or(""));
    if (outcome && names_the_undos_place(*outcome, named.name)) recorded.insert(named.operation_id);
  }
  return recorded;
}

// The photo of a change whose receipt holds one of its names, at its old place, as hashed before
// the change is held busy: the hash is the long part of a sweep, and an Undo of the change meanwhile
// is not refused as if one were running.
struct ReceiptPhoto {
  std::filesystem::path relative;
  PhotoLook look;
};

std::optional<ReceiptPhoto> look_at_receipt_photo(const desktop::AuthorizedFolder& folder,
                                                  const std::vector<desktop::NamedChange>& names) {
  for (const desktop::NamedChange& named : names) {
    if (named.state != desktop::OperationState::Applied) continue;
    const auto outcome = desktop::parse_outcome(named.outcome.value_or(""));
    if (!outcome || !held_by_receipt(*outcome, named.name)) continue;
    const auto intent = desktop::parse_intent(named.intent, folder);
    if (!intent) return std::nullopt;
    return ReceiptPhoto{intent->file.relative, look_at_photo(folder, intent->file.relative, intent->file)};
  }
  return std::nullopt;
}

// Whether the photo's old place still holds what the look before the hold saw, unchanged since:
// an undo that ran between the look and the hold may have moved the photo.
bool still_as_looked(const desktop::AuthorizedFolder& folder, const ReceiptPhoto& photo) {
  auto entry = platform::stat_beneath(folder.dir->get(), photo.relative.native());
  if (!photo.look.entry) return !entry && entry.error().kind() == platform::OsErrorKind::NotFound;
  return entry && entry->same_entry(*photo.look.entry) && entry->size == photo.look.entry->size &&
         entry->modified == photo.look.entry->modified && entry->changed == photo.look.entry->changed;
}

// `undo_recorded`: the journal records an undo of the change, whose receipt the sweep may write.
NameSwept sweep_name(const desktop::AuthorizedFolder& folder, NamePlaces& places, const desktop::NamedChange& named,
                     bool undo_recorded, const std::optional<ReceiptPhoto>& photo) {
  std::optional<desktop::OperationOutcome> outcome;
  bool receipts = false;
  if (named.state == desktop::OperationState::Applied) {
    // What an applied change's receipt holds is the change's photo, an empty one too: the name is
    // the receipt's to keep. A receipt that cannot be read leaves every name of the change alone.
    auto parsed = desktop::parse_outcome(named.outcome.value_or(""));
    if (!parsed) return {};
    receipts = held_by_receipt(*parsed, named.name);
    outcome = std::move(*parsed);
  }
  // An empty photo under its Trash name looks like the empty file that reserved it; a photo whose
  // size cannot be read is taken as empty.
  std::optional<desktop::OperationIntent> intent;
  if (auto parsed = desktop::parse_intent(named.intent, folder)) intent = std::move(*parsed);
  if (receipts && (!intent || !photo)) return {};
  const EmptyFileProof proof(named.name, intent ? intent->file.size : 0, PhotoInPlace::No);
  auto place = places.of(named.name);
  if (!place) return {};
  if (receipts) {
    // The file under it is the receipt's: only a name found empty may be another card's view.
    const ReceiptNameSwept swept = sweep_receipt_name(folder, *place, *intent, photo->look);
    if (swept.swept == Swept::Kept) return {};
    if (swept.name_missing && waits_for_its_drive(swept.step, folder, named.name, intent, outcome)) return {};
    // The undo is done on the disk: its receipt says so before the names go. A photo brought back
    // by someone else has no undo of the program's to write.
    if (swept.undo_done && undo_recorded) return {Swept::Forgotten, finished_undo_text(*outcome)};
    return {Swept::Forgotten, std::nullopt};
  }
  const NameFound found =
      look_at_name(*place, PhotoLook{PhotoSeen::NotLooked, std::nullopt, std::nullopt}, nullptr, proof);
  const ChangeKind kind =
      named.name.kind == desktop::ChangeNameKind::TrashName ? ChangeKind::IntoTrash : ChangeKind::Move;
  const NameAction action =
      settle_name(NameLook{kind, Standing::Settled, PhotoSeen::NotLooked, found.seen, found.record, false});
  if (action.verdict != NameVerdict::NotHere) return {};
  if (take_name_step(action.step, *place, folder, {}, proof)) return {};
  if (waits_for_its_drive(action.step, folder, named.name, intent, outcome)) return {};
  return {Swept::Forgotten, std::nullopt};
}

// Writes the receipt of an undo the sweep found done on the disk, unless the change has one; false
// when it could not be written (the names stay, and the next sweep writes it).
bool receipt_written(platform::Database& journal, std::string_view journal_id, const std::string& text) {
  const auto receipt = desktop::find_undo_receipt(journal, "", journal_id);
  if (!receipt) return false;
  if (*receipt) return true;
  return desktop::record_undo_receipt(journal, "desktop-sweep-" + platform::uuid_v4(), journal_id, text).has_value();
}

// The names of each change, in the order the journal gives its first name.
std::vector<std::vector<desktop::NamedChange>> by_change(std::vector<desktop::NamedChange> names) {
  std::vector<std::vector<desktop::NamedChange>> changes;
  std::map<std::string, size_t> index;
  for (desktop::NamedChange& named : names) {
    auto [found, fresh] = index.try_emplace(named.operation_id, changes.size());
    if (fresh) changes.emplace_back();
    changes[found->second].push_back(std::move(named));
  }
  return changes;
}

// Whether the journal still records the name for the change, as it was loaded before the hold.
bool still_recorded(DesktopWorkspace& workspace, const desktop::NamedChange& named) {
  auto journal = lock_workspace(workspace.journal);
  if (!journal) return false;
  auto names = desktop::load_change_names(**journal, named.operation_id);
  return names && std::find(names->begin(), names->end(), named.name) != names->end();
}

// Sweeps one change's names while the change is held busy, then writes the receipt of an undo
// found done and forgets what is settled; a receipt that cannot be written keeps every name.
void sweep_held_change(DesktopWorkspace& workspace, const desktop::AuthorizedFolder& folder, NamePlaces& places,
                       const std::vector<desktop::NamedChange>& names, bool undo_recorded,
                       const std::optional<ReceiptPhoto>& photo) {
  std::vector<const desktop::NamedChange*> done;
  std::optional<std::string> undone;
  for (const desktop::NamedChange& named : names) {
    if (!still_recorded(workspace, named)) continue;
    NameSwept swept = sweep_name(folder, places, named, undo_recorded, photo);
    if (swept.swept != Swept::Forgotten) continue;
    if (swept.undone) undone = std::move(swept.undone);
    done.push_back(&named);
  }
  if (done.empty()) return;
  auto journal = lock_workspace(workspace.journal);
  if (!journal) return;
  if (undone && !receipt_written(**journal, names.front().operation_id, *undone)) return;
  for (const desktop::NamedChange* named : done) {
    (void)desktop::forget_change_name(**journal, named->operation_id, named->name);
  }
}

}  // namespace

void sweep_change_leftovers(DesktopWorkspace& workspace, const desktop::AuthorizedFolder& folder,
                            const desktop::TrashFolders& trash) {
  std::vector<desktop::NamedChange> names;
  {
    auto journal = lock_workspace(workspace.journal);
    if (!journal) return;
    auto loaded = desktop::load_folder_change_names(**journal, folder_path_text(folder.path));
    if (!loaded) return;
    names = std::move(*loaded);
  }
  const std::set<std::string> undone_here = undos_recorded(names);
  NamePlaces places(folder, trash);
  for (const std::vector<desktop::NamedChange>& change : by_change(std::move(names))) {
    if (!settled(change.front().state)) continue;
    const std::string& id = change.front().operation_id;
    // The photo is hashed first; the change is held busy only while its names are changed and
    // forgotten, so that no undo records them anew in between, and an undo started meanwhile is
    // refused only for that moment.
    const std::optional<ReceiptPhoto> photo = look_at_receipt_photo(folder, change);
    auto busy = desktop::try_begin_operation(folder.path, id);
    if (!busy) continue;
    if (photo && !still_as_looked(folder, *photo)) continue;
    sweep_held_change(workspace, folder, places, change, undone_here.contains(id), photo);
  }
}

}  // namespace brisvale::app
