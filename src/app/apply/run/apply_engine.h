// The batch apply engine: turns the planned operations of a recorded approval into journalled
// file changes, one outcome per operation in request order.
//
// A checking pass looks at every operation without touching a file (approval binding, journal
// state, decision unchanged since approval, photo present and as reviewed, destination there),
// writes each intent to the journal as pending with a history row, and approves all that passed
// in one journal transaction. The applying pass then claims each entry, moves the photo to Trash
// or into its subfolder, verifies the result by hashing it again and completes the entry with
// its outcome record. A failure before the file moved releases the entry (it may be retried); a
// failure after, or one that leaves the file's state unclear, parks it for reconciliation; a
// completion that cannot be recorded after the file moved leaves it in flight. No failure of one
// operation stops the others. Finally the applied photos leave the review session.
//
// The caller holds the workspace lock. The journal mutex is held for each operation's busy check
// and claim, and again for writing its result, but not while its file is hashed and moved: the
// claim and the busy guard keep that operation to this run. The other mutexes are held only for
// one lookup or statement each.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/apply/run/apply_outcome.h"
#include "app/names/approval_payload.h"
#include "app/records/decision_map.h"
#include "app/workspace/workspace.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/safety/authorized_folder.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

// Called with the new relative path right after a photo moved into its destination folder,
// before it is verified there; tests use it to change the file at that moment.
using AfterMoveHook = std::function<void(const std::filesystem::path& moved_to)>;

// Called with the photo's relative path once it was checked, right before it is moved to a Trash
// or into its destination; tests use it to take the drive away at that moment.
using BeforeMoveHook = std::function<void(const std::filesystem::path& photo)>;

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

// The journal id of an operation: the source, ":" and the operation id.
std::string journal_id_of(std::string_view source, std::string_view operation_id);

std::vector<ApplyOutcome> apply_approved_batch(DesktopWorkspace& workspace, std::string_view source,
                                               std::string_view batch_id, std::string_view origin,
                                               std::span<const pairing::PlannedOperation> operations,
                                               const ApplyContext& context);

// Checks the intent, encodes it for the folder and records it as pending (or accepts the same
// intent already recorded under the id).
desktop::OperationResult<desktop::JournalEntry> record_planned_intent(const desktop::AuthorizedFolder& folder,
                                                                      platform::Database& journal,
                                                                      std::string_view journal_id,
                                                                      const desktop::OperationIntent& intent);

}  // namespace brisvale::app
