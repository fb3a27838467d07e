#include "app/apply/leftover_sweep.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "app/apply/change_names.h"
#include "app/apply/name_decision.h"
#include "app/apply/name_look.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/operations/operation_outcome.h"
#include "platform/dir_fs.h"

namespace brisvale::app {
namespace {

bool settled(desktop::OperationState state) {
  return state != desktop::OperationState::InFlight && state != desktop::OperationState::NeedsAttention;
}

// What the sweep does with one name: leaves it for later, or forgets it.
enum class Swept : uint8_t { Kept, Forgotten };

// A name on the folder's own drive (its disk Trash, a destination in it), where another drive
// mounted at the folder's place holds nothing of the change's.
bool on_the_folders_drive(const desktop::ChangeName& name) {
  return name.kind == desktop::ChangeNameKind::Destination ||
         desktop::match_trash_provider(name.place) == desktop::TrashProvider::VolumeTrash;
}

bool seen_as_it_was(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative,
                    const desktop::FileFingerprint& fingerprint) {
  auto entry = platform::stat_beneath(folder.dir->get(), relative.native());
  return entry && desktop::looks_as_fingerprinted(*entry, fingerprint);
}

// Whether the change's photo is seen as it was where its entry says it may be (its place, or an
// applied move's destination): then the drive at the folder's place is the one the change made
// its names on.
bool photo_proves_the_drive(const desktop::AuthorizedFolder& folder,
                            const std::optional<desktop::OperationIntent>& intent,
                            const std::optional<desktop::OperationOutcome>& outcome) {
  if (intent && seen_as_it_was(folder, intent->file.relative, intent->file)) return true;
  if (!outcome || !outcome->after_path || !outcome->after) return false;
  auto after = desktop::parse_file_fingerprint(folder, *outcome->after_path, *outcome->after);
  return after && seen_as_it_was(folder, *outcome->after_path, *after);
}

Swept sweep_name(const desktop::AuthorizedFolder& folder, NamePlaces& places, const desktop::NamedChange& named) {
  std::optional<desktop::OperationOutcome> outcome;
  if (named.state == desktop::OperationState::Applied) {
    // What an applied change's receipt holds is the change's photo, an empty one too: the name is
    // the receipt's to keep. A receipt that cannot be read leaves every name of the change alone.
    auto parsed = desktop::parse_outcome(named.outcome.value_or(""));
    if (!parsed) return Swept::Kept;
    if (held_by_receipt(*parsed, named.name)) return Swept::Forgotten;
    outcome = std::move(*parsed);
  }
  // An empty photo under its Trash name looks like the empty file that reserved it; a photo whose
  // size cannot be read is taken as empty.
  std::optional<desktop::OperationIntent> intent;
  if (auto parsed = desktop::parse_intent(named.intent, folder)) intent = std::move(*parsed);
  const EmptyFileProof proof = proof_for(named.name, intent ? intent->file.size : 0);
  auto place = places.of(named.name);
  if (!place) return Swept::Kept;
  const NameFound found =
      look_at_name(*place, PhotoLook{PhotoSeen::NotLooked, std::nullopt, std::nullopt}, nullptr, proof);
  const ChangeKind kind =
      named.name.kind == desktop::ChangeNameKind::TrashName ? ChangeKind::IntoTrash : ChangeKind::Move;
  const NameAction action =
      settle_name(NameLook{kind, Standing::Settled, PhotoSeen::NotLooked, found.seen, found.record, false});
  if (action.verdict != NameVerdict::NotHere) return Swept::Kept;
  if (take_name_step(action.step, *place, folder, {}, proof)) return Swept::Kept;
  // What a step removed was under the change's own name, on the drive that made it. Finding
  // nothing of the change's says that nothing is left only there: another card at the folder's
  // place holds none of it either, and the name waits for the change's own card.
  if (action.step == NameStep::None && on_the_folders_drive(named.name) &&
      !photo_proves_the_drive(folder, intent, outcome)) {
    return Swept::Kept;
  }
  return Swept::Forgotten;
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
  std::vector<desktop::NamedChange> done;
  NamePlaces places(folder, trash);
  for (desktop::NamedChange& named : names) {
    if (settled(named.state) && sweep_name(folder, places, named) == Swept::Forgotten) done.push_back(std::move(named));
  }
  if (done.empty()) return;
  auto journal = lock_workspace(workspace.journal);
  if (!journal) return;
  for (const desktop::NamedChange& named : done) {
    (void)desktop::forget_change_name(**journal, named.operation_id, named.name);
  }
}

}  // namespace brisvale::app
