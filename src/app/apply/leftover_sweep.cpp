#include "app/apply/leftover_sweep.h"

#include <vector>

#include "app/apply/change_names.h"
#include "app/apply/name_decision.h"
#include "app/apply/name_look.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/operations/operation_outcome.h"

namespace brisvale::app {
namespace {

bool settled(desktop::OperationState state) {
  return state != desktop::OperationState::InFlight && state != desktop::OperationState::NeedsAttention;
}

// What the sweep does with one name: leaves it for later, or forgets it.
enum class Swept : uint8_t { Kept, Forgotten };

Swept sweep_name(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                 const desktop::NamedChange& named) {
  if (named.state == desktop::OperationState::Applied) {
    // What an applied change's receipt holds is the change's photo, an empty one too: the name is
    // the receipt's to keep. A receipt that cannot be read leaves every name of the change alone.
    auto outcome = desktop::parse_outcome(named.outcome.value_or(""));
    if (!outcome) return Swept::Kept;
    if (held_by_receipt(*outcome, named.name)) return Swept::Forgotten;
  }
  // An empty photo under its Trash name looks like the empty file that reserved it; a photo whose
  // size cannot be read is taken as empty.
  const auto intent = desktop::parse_intent(named.intent, folder);
  const EmptyFileProof proof = proof_for(named.name, intent ? intent->file.size : 0);
  auto place = place_of_name(folder, trash, named.name);
  if (!place) return Swept::Kept;
  const NameFound found =
      look_at_name(*place, PhotoLook{PhotoSeen::NotLooked, std::nullopt, std::nullopt}, nullptr, proof);
  const ChangeKind kind =
      named.name.kind == desktop::ChangeNameKind::TrashName ? ChangeKind::IntoTrash : ChangeKind::Move;
  const NameAction action =
      settle_name(NameLook{kind, Standing::Settled, PhotoSeen::NotLooked, found.seen, found.record, false});
  if (action.verdict != NameVerdict::NotHere) return Swept::Kept;
  if (take_name_step(action.step, *place, folder, {}, proof)) return Swept::Kept;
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
  for (desktop::NamedChange& named : names) {
    if (settled(named.state) && sweep_name(folder, trash, named) == Swept::Forgotten) done.push_back(std::move(named));
  }
  if (done.empty()) return;
  auto journal = lock_workspace(workspace.journal);
  if (!journal) return;
  for (const desktop::NamedChange& named : done) {
    (void)desktop::forget_change_name(**journal, named.operation_id, named.name);
  }
}

}  // namespace brisvale::app
