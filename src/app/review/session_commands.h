// The window's review session commands for one open folder: what the Review screen shows,
// removing one pending decision, and confirming the pending changes into an approved batch that
// the apply engine records and applies.
//
// Every change is written to the folder memory first and made in memory only when that write
// succeeded; each stored change raises the session revision by one. Lock order: the workspace
// lock, then the sessions mutex, inside which the folder memory is written; the registry mutex
// is taken only while no other workspace mutex but the workspace lock is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/apply/approval.h"
#include "app/apply/run/apply_outcome.h"
#include "app/apply/run/unsettled_photos.h"
#include "app/records/command_records.h"
#include "app/review/review_error.h"
#include "app/store/history_store.h"
#include "app/workspace/workspace.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

enum class SessionCommandErrorKind : uint8_t {
  Review,          // a poisoned workspace mutex, or a folder-memory failure
  FolderNotOpen,   // "That folder is no longer open."
  ReviewChanged,   // "The pending changes were updated since you reviewed them. Review them again."
  NothingToApply,  // "There are no pending changes to apply."
  History,         // the operation history could not take the approval: the history's sentence
  Journal,         // "The desktop could not read its operation journal."
};

struct SessionCommandError {
  SessionCommandErrorKind kind = SessionCommandErrorKind::Review;
  ReviewError review;                                      // Review only
  HistoryStoreError history = HistoryStoreError::NotWritten;  // History only
  static SessionCommandError of(SessionCommandErrorKind kind) { return SessionCommandError{kind, {}, {}}; }
  static SessionCommandError of_history(HistoryStoreError error) {
    return SessionCommandError{SessionCommandErrorKind::History, {}, error};
  }
  bool operator==(const SessionCommandError&) const = default;
};

template <typename T>
using SessionCommandResult = std::expected<T, SessionCommandError>;

std::string display_session_command_error(const SessionCommandError& error);
SessionCommandError session_command_error_from_review(ReviewError error);
SessionCommandError session_command_error_from_workspace(WorkspaceError error);
// A poisoned mutex reads as the workspace's; a journal that cannot be read has its own sentence.
SessionCommandError session_command_error_from_unsettled(UnsettledPhotosError error);
// A stale review stays "changed", a folder without a review session reads as closed, and every
// other refusal gives the sentence of the mutex or store that failed.
SessionCommandError session_command_error_from_approval(ApprovalError error);

// A desktop confirmation plans at most this many operations, in image-id order; the decisions
// beyond stay pending for the next confirmation.
inline constexpr size_t kMaxDesktopBatchOperations = 10'000;

// The Review screen's overview reply as its compact JSON text: the folder's session id, id, name,
// revision and item count, "state" ("inPlace"), "keptAside" (how many of its decisions are kept
// aside), its destinations ({"id","name"}, as the destination listing gives them) and its pending
// decisions in image-id order, each {"imageId", "filename" (the listed name, or "(unknown
// photo)"), "action", "destination" (the decoded subfolder name, or null), "applicable" (a delete,
// or a decision with a destination)}. A folder that is not in place answers its "state" ("away",
// "otherDrive") with no items, destinations or decisions. Takes no workspace lock; revision and
// decisions come from one sessions hold.
SessionCommandResult<std::string> build_session_overview(DesktopWorkspace& workspace, std::string_view folder_id);

// Removes the image's pending decision, stored first with the revision one higher. An image
// without a decision succeeds and changes nothing. Refused while the folder is not in place.
SessionCommandResult<void> discard_decision(DesktopWorkspace& workspace, std::string_view folder_id,
                                            std::string_view image_id);

// Turns the folder's applicable pending decisions (at most kMaxDesktopBatchOperations, image-id
// order) into an approved batch with "desktop-batch-" and "desktop-" ids and the current time,
// and records and applies it; one outcome per planned operation. The workspace lock is held
// across the whole apply. A folder that is not in place (with its sentence) and a revision other
// than `expected_revision` are refused before anything is written; the rest of the decisions stay
// pending for the next confirmation.
SessionCommandResult<std::vector<ApplyOutcome>> confirm_pending_changes(DesktopWorkspace& workspace,
                                                                        std::string_view folder_id,
                                                                        uint64_t expected_revision);

// Refuses a change of the review of a folder that is not in place with the folder's sentence
// (its drive is away, another drive is at its place); FolderNotOpen when it is not open.
SessionCommandResult<void> check_review_in_place(DesktopWorkspace& workspace, std::string_view folder_id);

// The operations a confirmation plans from a session: one per delete decision and per decision
// with a destination, in image-id order, at most kMaxDesktopBatchOperations, each with a new
// "desktop-" id.
std::vector<pairing::PlannedOperation> plan_desktop_operations(const ReviewSession& session);

}  // namespace brisvale::app
