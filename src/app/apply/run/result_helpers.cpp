/*
 * Turns what went wrong in an apply or undo into the form the caller passes on: an ApplyOutcome, a
 * SettlingError, a refusal or a JSON message. operation_error_result takes code, retry flag and
 * sentence from phone_error_message. change_failure_result stands in front of it and asks
 * folder_state whether the folder explains a filesystem or Trash error better.
 */
#include "app/apply/run/result_helpers.h"

#include <cerrno>

#include "app/apply/run/folder_state.h"
#include "app/records/review_session.h"
#include "desktop/browser/browse_error.h"

namespace brisvale::app {

pairing::JsonValue build_undo_result_message(std::string_view folder_id, std::string_view operation_id,
                                             std::string_view undo_request_id, std::string_view status,
                                             std::optional<std::string_view> message) {
  pairing::JsonObject object;
  object.put("type", "undo_result");
  object.put("sessionId", review_session_id(std::string(folder_id)));
  object.put("operationId", operation_id);
  object.put("undoRequestId", undo_request_id);
  object.put("status", status);
  // The key is put in either way, so a reader finds "message" with null instead of a missing
  // member.
  object.put("message", message ? pairing::JsonValue(*message) : pairing::JsonValue(nullptr));
  return pairing::JsonValue(std::move(object));
}

desktop::JournalResult<std::optional<desktop::UndoReceipt>> lookup_undo_receipt_locked(StoreGuard journal,
                                                                                      std::string_view journal_id) {
  return desktop::find_undo_receipt(*journal, "", journal_id);
}

desktop::OperationError operation_error_from_workspace(WorkspaceError) {
  // A mutex is only ever poisoned; its sentence is for the window, not for a change's record.
  return desktop::OperationError::invalid_operation("workspace unavailable");
}

ApplyOutcome workspace_unavailable_result(std::string_view operation_id, std::string_view filename) {
  // Shares the code "unavailable" with folder_unavailable_result; the flag tells them apart, true
  // here for retryable and false there.
  return failed_outcome(operation_id, filename, "unavailable", true, "The desktop workspace is unavailable.");
}

ApplyOutcome operation_error_result(std::string_view operation_id, std::string_view filename,
                                    const desktop::OperationError& error) {
  PhoneError phone = phone_error_message(error);
  return failed_outcome(operation_id, filename, phone.code, phone.retryable, phone.message);
}

ApplyOutcome folder_unavailable_result(std::string_view operation_id, std::string_view filename,
                                       FolderPresence presence) {
  return failed_outcome(operation_id, filename, "unavailable", false, display_folder_presence(presence));
}

ApplyOutcome change_failure_result(const desktop::AuthorizedFolder& folder, std::string_view operation_id,
                                   std::string_view filename, const desktop::OperationError& error) {
  using desktop::OperationErrorKind;
  // Only these two kinds can be explained by the folder. Other errors keep their own sentence, and
  // the folder is not looked at for them.
  if (error.kind != OperationErrorKind::Filesystem && error.kind != OperationErrorKind::TrashFailed) {
    return operation_error_result(operation_id, filename, error);
  }
  // The state is read now, after the failure, so it describes the folder at this moment and not at
  // the time of the error.
  switch (folder_state(folder)) {
    case FolderState::Unavailable:
      return folder_unavailable_result(operation_id, filename);
    case FolderState::ReadOnly:
      // A read-only filesystem says "Read-only file system" in its own error; a Trash move tried
      // every Trash before it failed, and its text names the last one tried.
      if (error.kind != OperationErrorKind::TrashFailed) break;
      // Builds the error from EROFS, so a Trash move that failed on a read-only folder is reported
      // like a plain write that met the same filesystem.
      return operation_error_result(
          operation_id, filename,
          desktop::operation_error_from_fs(desktop::FsSafetyError::io(platform::OsError{EROFS})));
    case FolderState::Usable:
      break;
  }
  return operation_error_result(operation_id, filename, error);
}

UndoResult refusal_with_reason(std::string_view reason) { return Refused{std::string(reason)}; }

// Parks because, in the organise move, the photo has already left its source when its hash fails.
SettlingError moved_file_unverified_error(const desktop::FsSafetyError& error) {
  return SettlingError{desktop::OperationError::attention_required("could not verify the moved file: " +
                                                                   desktop::display_fs_safety_error(error)),
                       ClaimSettlement::Park};
}

// Two texts "a" and "b" give "a; b"; a single text gets no separator, and an empty span gives an
// empty string.
std::string join_reasons(std::span<const std::string> reasons) {
  std::string joined;
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += reasons[i];
  }
  return joined;
}

}  // namespace brisvale::app
