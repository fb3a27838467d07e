// Small builders that the apply and undo engines and the phone's session requests share: a
// failed outcome from an error or a poisoned mutex, the error of a moved file that could not be
// verified, an undo refusal, the joined steps of an undo, the phone's "undo_result" object and a
// receipt lookup on an already locked journal.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/apply/run/apply_outcome.h"
#include "app/apply/run/undo_result.h"
#include "app/store/store_connection.h"
#include "app/workspace/folder_presence.h"
#include "app/workspace/workspace_error.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_error.h"
#include "desktop/safety/authorized_folder.h"
#include "pairing/protocol/json_value.h"

namespace brisvale::app {

// What becomes of a claimed journal entry when its change fails: released, because the file is
// provably untouched and the change may run again, or parked, because its state is unclear.
enum class ClaimSettlement { Release, Park };

struct SettlingError {
  desktop::OperationError error;
  ClaimSettlement settlement = ClaimSettlement::Release;
};

// The phone's "undo_result" object: "message" (null when none), "operationId", "sessionId"
// ("session-" and the folder id), "status", "type", "undoRequestId".
pairing::JsonValue build_undo_result_message(std::string_view folder_id, std::string_view operation_id,
                                             std::string_view undo_request_id, std::string_view status,
                                             std::optional<std::string_view> message);

// The operation's own receipt on the held journal connection; the guard is released with the call.
desktop::JournalResult<std::optional<desktop::UndoReceipt>> lookup_undo_receipt_locked(StoreGuard journal,
                                                                                      std::string_view journal_id);

// A workspace mutex that could not be taken, as the error of the change that needed it:
// "invalid operation: workspace unavailable".
desktop::OperationError operation_error_from_workspace(WorkspaceError error);

// The failure of an operation whose workspace mutex turned out poisoned. A poisoned mutex has
// already been released by the attempt to lock it, so there is no guard to give back.
ApplyOutcome workspace_unavailable_result(std::string_view operation_id, std::string_view filename);

// The failure whose code, flag and sentence come from the phone error table.
ApplyOutcome operation_error_result(std::string_view operation_id, std::string_view filename,
                                    const desktop::OperationError& error);

// A change refused because its folder is not in place: the folder's sentence, not retryable. The
// run that gives it finishes its approval, so the same batch sent again can never apply it; the
// decision stays pending in the review, for a new batch once the folder is back.
// Its drive is away, unless another drive is said to be at its place.
ApplyOutcome folder_unavailable_result(std::string_view operation_id, std::string_view filename,
                                       FolderPresence presence = FolderPresence::DriveAway);

// A file change that failed with the photo left alone: named by its folder's state where that
// explains it (the folder gone from its place, a read-only filesystem), else by the error.
ApplyOutcome change_failure_result(const desktop::AuthorizedFolder& folder, std::string_view operation_id,
                                   std::string_view filename, const desktop::OperationError& error);

UndoResult refusal_with_reason(std::string_view reason);

// AttentionRequired "could not verify the moved file: {error}", to be parked.
SettlingError moved_file_unverified_error(const desktop::FsSafetyError& error);

// The texts joined with "; ".
std::string join_reasons(std::span<const std::string> reasons);

}  // namespace brisvale::app
