/*
 * Checks what the phone and the desktop window are told about a change, from the error that
 * stopped it to the exact JSON sent. Small builders make errors of each layer and convert them to
 * an OperationError, and the table test compares the whole triple each one gives. The later tests
 * pin the outcome forms, the position search and the result helpers. All inputs are built in
 * memory, so the tests need no workspace, journal or photo and can run in any order.
 */
#include "app/apply/run/apply_outcome.h"

#include <gtest/gtest.h>

#include "app/apply/run/result_helpers.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::app {
namespace {

using desktop::FsSafetyError;
using desktop::FsSafetyErrorKind;
using desktop::JournalError;
using desktop::JournalErrorKind;
using desktop::OperationError;
using desktop::TrashError;
using desktop::TrashErrorKind;

OperationError fs(FsSafetyErrorKind kind) { return desktop::operation_error_from_fs(FsSafetyError::of(kind)); }
// A read error and a write error with the same OS code can get different answers, so there are two
// builders. EIO from here says the photo could not be read, while EIO from write() says the drive
// could not be written.
OperationError io(int code) { return desktop::operation_error_from_fs(FsSafetyError::io(platform::OsError{code})); }
OperationError write(int code) {
  return desktop::operation_error_from_fs(FsSafetyError::io_write(platform::OsError{code}));
}
OperationError journal(JournalErrorKind kind) { return desktop::operation_error_from_journal(JournalError::of(kind)); }
OperationError trash(TrashErrorKind kind) {
  // The text "inner text" stands in none of the expected sentences, so a trash error that leaked
  // its own words to the phone would fail the comparison.
  return desktop::operation_error_from_trash(TrashError{kind, "inner text"});
}

TEST(PhoneErrorTable, EveryErrorGetsItsCodeFlagAndSentence) {
  // One sentence answers for six file-safety kinds, and the other for four journal kinds and for
  // not_approved.
  constexpr const char* kUnsupported = "This photo cannot be changed safely. Nothing was changed.";
  constexpr const char* kNotRecorded = "The desktop could not record this change. Nothing was changed.";
  // Messages are compared in full because the code alone does not tell rows apart: EPERM and EROFS
  // on a write both give permission_denied, but only EROFS says the drive is read-only. The
  // invalid_operation row is the one whose own text is passed on as the sentence; the
  // attention_required row shows "inner" being replaced.
  const std::pair<OperationError, PhoneError> table[] = {
      {io(ENOENT), {"missing", false, "The photo is no longer there."}},
      {io(EACCES), {"permission_denied", true, "The desktop is not allowed to change this photo."}},
      {io(EPERM), {"permission_denied", true, "The desktop is not allowed to change this photo."}},
      {io(EIO), {"unavailable", true, "The photo could not be read. Nothing was changed."}},
      {write(EIO), {"unavailable", true, "The photo's drive could not be written. Nothing was changed."}},
      {write(ENOSPC), {"unavailable", true, "The photo's drive could not be written. Nothing was changed."}},
      {write(EOPNOTSUPP), {"unsupported", false, "The photo's drive cannot make this change. Nothing was changed."}},
      {write(ENOSYS), {"unsupported", false, "The photo's drive cannot make this change. Nothing was changed."}},
      {write(EPERM), {"permission_denied", true, "The desktop is not allowed to change this photo."}},
      {write(EROFS), {"permission_denied", true, "The photo's drive is read-only. Nothing was changed."}},
      {write(ENOENT), {"missing", false, "The photo is no longer there."}},
      {desktop::operation_error_from_fs(FsSafetyError::io_message("no code")),
       {"unavailable", true, "The photo could not be read. Nothing was changed."}},
      {fs(FsSafetyErrorKind::ChangedSinceReview), {"modified", false, "The photo changed after it was reviewed."}},
      {fs(FsSafetyErrorKind::DestinationExists),
       {"collision", false, "A file with that name already exists in the destination folder."}},
      {fs(FsSafetyErrorKind::InvalidRelativePath), {"unsupported", false, kUnsupported}},
      {fs(FsSafetyErrorKind::OutsideAuthorizedFolder), {"unsupported", false, kUnsupported}},
      {fs(FsSafetyErrorKind::LinkNotAllowed), {"unsupported", false, kUnsupported}},
      {fs(FsSafetyErrorKind::NotAFile), {"unsupported", false, kUnsupported}},
      {fs(FsSafetyErrorKind::NotADirectory), {"unsupported", false, kUnsupported}},
      {fs(FsSafetyErrorKind::InvalidFilename), {"unsupported", false, kUnsupported}},
      {journal(JournalErrorKind::IdReusedWithDifferentIntent),
       {"idempotency_conflict", false, "This operation ID was already used for a different change."}},
      {journal(JournalErrorKind::Database), {"unavailable", true, kNotRecorded}},
      {journal(JournalErrorKind::UnknownOperation), {"unavailable", true, kNotRecorded}},
      {journal(JournalErrorKind::ApprovalMismatch), {"unavailable", true, kNotRecorded}},
      {journal(JournalErrorKind::InvalidTransition), {"unavailable", true, kNotRecorded}},
      {trash(TrashErrorKind::TrashUnavailable),
       {"unavailable", true, "Trash is not available on the desktop. The photo was not moved."}},
      {trash(TrashErrorKind::MoveFailed),
       {"unavailable", true, "The photo could not be moved to Trash. It was left in place."}},
      {OperationError::invalid_operation("skipped photos are not applied"),
       {"unsupported", false, "skipped photos are not applied"}},
      {OperationError::not_approved(), {"unavailable", true, kNotRecorded}},
      {OperationError::corrupt_record("operation outcome"),
       {"unknown", false, "The stored operation could not be read."}},
      {OperationError::attention_required("inner"),
       {"unknown", false, "The result needs attention on the desktop before it can be retried."}},
  };
  for (const auto& [error, expected] : table) {
    // The rows have no names, so the error's display text is printed to show which one failed.
    // EXPECT rather than ASSERT lets the remaining rows still run.
    EXPECT_EQ(phone_error_message(error), expected) << desktop::display_operation_error(error);
    // The same triple, with the file name kept, is what a failed operation carries.
    EXPECT_EQ(operation_error_result("op", "IMG 1.jpg", error),
              failed_outcome("op", "IMG 1.jpg", expected.code, expected.retryable, expected.message));
  }
}

TEST(ApplyOutcomeTest, PhoneAndWindowForms) {
  // The time is in Unix seconds: 1714557600 is 10:00:00 UTC on 1 May 2024, which the phone form
  // below writes as text with a Z.
  const ApplyOutcome earlier = AppliedOutcome{"op-1", "a.jpg", std::string(64, 'a'), 1714557600, true};
  // The comparison is on the exact text, so it fixes the ascending key order and also that the
  // filename a.jpg is left out.
  EXPECT_EQ(*pairing::write_json(outcome_to_json(earlier)),
            R"({"completedAt":"2024-05-01T10:00:00Z","operationId":"op-1","status":"already_applied","undoToken":")" +
                std::string(64, 'a') + "\"}");
  const ApplyOutcome failed = failed_outcome("op-2", "b.jpg", "collision", false, "Taken.");
  // A failed result carries code, message and retryable, and has neither completedAt nor
  // undoToken.
  EXPECT_EQ(*pairing::write_json(outcome_to_json(failed)),
            R"({"code":"collision","message":"Taken.","operationId":"op-2","retryable":false,"status":"failed"})");

  // The window gets the filename, and an applied change has no code at all rather than an empty
  // one.
  EXPECT_EQ(outcome_to_batch_item(earlier),
            (BatchItemResult{"op-1", "a.jpg", "already_applied", std::nullopt,
                             "Done. This change can be undone from Safety & Undo."}));
  ApplyOutcome now = earlier;
  // Only the flag differs from the earlier outcome, so it alone decides between "applied" and
  // "already_applied".
  std::get<AppliedOutcome>(now).already_applied = false;
  EXPECT_EQ(outcome_to_batch_item(now).status, "applied");
  EXPECT_EQ(outcome_to_batch_item(failed), (BatchItemResult{"op-2", "b.jpg", "failed", "collision", "Taken."}));
}

TEST(ApplyOutcomeTest, ConflictsAndAppliedPosition) {
  std::vector<pairing::PlannedOperation> operations(3);
  // Nothing but the id is filled in, which shows that a conflict outcome needs no other part of
  // the operation.
  for (size_t i = 0; i < 3; ++i) operations[i].id = "op-" + std::to_string(i);
  const auto outcomes = idempotency_conflict_outcomes(operations);
  ASSERT_EQ(outcomes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(outcomes[i], failed_outcome(operations[i].id, "photo", "idempotency_conflict", false,
                                          "This batch or operation ID was already used for a different approved "
                                          "change. Nothing was changed."));
  }
  EXPECT_EQ(position_of_applied(std::vector<std::string>{}), std::nullopt);
  // With two matches the first wins: index 0 is "unknown", so the answer is 1 and not 2.
  EXPECT_EQ(position_of_applied(std::vector<std::string>{"unknown", "applied", "applied"}), 1u);
  // The trailing space must prevent a match, since the text is compared whole and not trimmed.
  EXPECT_EQ(position_of_applied(std::vector<std::string>{"applied "}), std::nullopt);
}

TEST(ResultHelpersTest, UndoMessageReasonsAndUnverifiedMove) {
  // The session id is "session-" followed by the first argument. An absent message is written as
  // null, so the key is present either way.
  EXPECT_EQ(*pairing::write_json(build_undo_result_message("f00d", "op", "undo-1", "undone", std::nullopt)),
            R"({"message":null,"operationId":"op","sessionId":"session-f00d","status":"undone","type":"undo_result",)"
            R"("undoRequestId":"undo-1"})");
  EXPECT_EQ(*pairing::write_json(build_undo_result_message("f", "o", "u", "failed", "Why.")),
            R"({"message":"Why.","operationId":"o","sessionId":"session-f","status":"failed","type":"undo_result",)"
            R"("undoRequestId":"u"})");
  EXPECT_EQ(join_reasons(std::vector<std::string>{"one"}), "one");
  // The separator goes between reasons only; a single reason, as above, comes back unchanged.
  EXPECT_EQ(join_reasons(std::vector<std::string>{"one", "two"}), "one; two");
  EXPECT_EQ(refusal_with_reason("no"), UndoResult(Refused{"no"}));
  EXPECT_EQ(workspace_unavailable_result("op", "a.jpg"),
            failed_outcome("op", "a.jpg", "unavailable", true, "The desktop workspace is unavailable."));

  const SettlingError unverified = moved_file_unverified_error(FsSafetyError::io(platform::OsError{ENOENT}));
  // The file has already moved when this error arises, so the claim must be parked. A release
  // would report the change as a plain failure and open it to another try.
  EXPECT_EQ(unverified.settlement, ClaimSettlement::Park);
  EXPECT_EQ(unverified.error.kind, desktop::OperationErrorKind::AttentionRequired);
  // The stored text keeps the inner reason for the desktop, while the phone gets the fixed
  // attention sentence from the table above.
  EXPECT_EQ(unverified.error.text,
            "could not verify the moved file: " +
                desktop::display_fs_safety_error(FsSafetyError::io(platform::OsError{ENOENT})));
}

}  // namespace
}  // namespace brisvale::app
