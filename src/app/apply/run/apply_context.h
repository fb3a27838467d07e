// What one run of the apply engine is given besides its batch: the approval's texts and the review
// as it stood when the approval was recorded, the sweep of what earlier changes left, and the
// moments tests may step in at. The engine's passes (batch_run.h) and its callers share it.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "app/names/approval_payload.h"
#include "app/records/decision_map.h"
#include "app/workspace/workspace.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"

namespace brisvale::app {

// Called with the new relative path right after a photo moved into its destination folder,
// before it is verified there; tests use it to change the file at that moment.
using AfterMoveHook = std::function<void(const std::filesystem::path& moved_to)>;

// Called with the photo's relative path once it was checked, right before it is moved to a Trash
// or into its destination; tests use it to take the drive away at that moment.
using BeforeMoveHook = std::function<void(const std::filesystem::path& photo)>;

// Settles what earlier changes of the folder left on its drive, best effort; the applying pass
// runs it first. It is recovery's, so the engine is handed it instead of reaching up for it.
using LeftoverSweep = void (*)(DesktopWorkspace& workspace, const desktop::AuthorizedFolder& folder,
                               const desktop::TrashFolders& trash);

struct ApplyContext {
  // The (operation id, operation JSON) texts of the approval, in request order.
  std::vector<OperationPayload> op_payloads;
  // The review session's pending decisions as they were before the approval was recorded.
  DecisionMap decisions;
  // The approval row already existed with its finished_at set.
  bool approval_finished = false;
  // Empty in the product.
  AfterMoveHook after_move;
  BeforeMoveHook before_move;
};

}  // namespace brisvale::app
