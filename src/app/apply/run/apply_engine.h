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

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/apply/run/apply_context.h"
#include "app/apply/run/apply_outcome.h"
#include "app/workspace/workspace.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/safety/authorized_folder.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

// The journal id of an operation: the source, ":" and the operation id.
std::string journal_id_of(std::string_view source, std::string_view operation_id);

// `sweep` settles what earlier changes of the folder left, before the first change is claimed.
std::vector<ApplyOutcome> apply_approved_batch(DesktopWorkspace& workspace, std::string_view source,
                                               std::string_view batch_id, std::string_view origin,
                                               std::span<const pairing::PlannedOperation> operations,
                                               const ApplyContext& context, LeftoverSweep sweep);

// Checks the intent, encodes it for the folder and records it as pending (or accepts the same
// intent already recorded under the id).
desktop::OperationResult<desktop::JournalEntry> record_planned_intent(const desktop::AuthorizedFolder& folder,
                                                                      platform::Database& journal,
                                                                      std::string_view journal_id,
                                                                      const desktop::OperationIntent& intent);

}  // namespace brisvale::app
