#include "app/apply/leftover_sweep.h"

#include <vector>

#include "app/apply/name_decision.h"
#include "app/apply/name_look.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/journal/journal_names.h"

namespace brisvale::app {
namespace {

bool settled(desktop::OperationState state) {
  return state != desktop::OperationState::InFlight && state != desktop::OperationState::NeedsAttention;
}

// The empty file under a Trash name is the change's when its identity was not written: no one
// else chooses that random name.
EmptyFileProof proof_of(const desktop::ChangeName& name) {
  return EmptyFileProof{name.placeholder, name.kind == desktop::ChangeNameKind::TrashName && !name.placeholder};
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
    if (!settled(named.state)) continue;
    auto place = place_of_name(folder, trash, named.name);
    if (!place) continue;
    const EmptyFileProof proof = proof_of(named.name);
    const NameFound found = look_at_name(*place, PhotoLook{PhotoSeen::NotLooked, std::nullopt, std::nullopt}, nullptr,
                                         proof);
    const ChangeKind kind =
        named.name.kind == desktop::ChangeNameKind::TrashName ? ChangeKind::IntoTrash : ChangeKind::Move;
    const NameAction action =
        settle_name(NameLook{kind, Standing::Settled, PhotoSeen::NotLooked, found.seen, found.record, false});
    if (action.verdict != NameVerdict::NotHere) continue;
    if (take_name_step(action.step, *place, folder, {}, proof)) continue;
    done.push_back(std::move(named));
  }
  if (done.empty()) return;
  auto journal = lock_workspace(workspace.journal);
  if (!journal) return;
  for (const desktop::NamedChange& named : done) (void)desktop::forget_change_name(**journal, named.operation_id, named.name);
}

}  // namespace brisvale::app
