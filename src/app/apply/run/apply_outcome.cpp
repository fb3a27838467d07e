/*
 * Turns the result of a desktop change into what the phone is told. A desktop error is reduced to
 * a short code, a retry flag and a sentence for the user, with filesystem errors handled by their
 * own mapping. Outcomes are either applied or failed, and each can be written as a JSON object or
 * flattened into a batch item, which has its own compact writer. The functions share no mutable
 * state, so they can be called in any order.
 */
#include "app/apply/run/apply_outcome.h"

#include <cerrno>

#include "pairing/protocol/timestamp.h"

namespace brisvale::app {
namespace {

using desktop::FsSafetyErrorKind;
using desktop::JournalErrorKind;
using desktop::OperationErrorKind;
using desktop::TrashErrorKind;
using platform::OsErrorKind;

constexpr std::string_view kAppliedMessage = "Done. This change can be undone from Safety & Undo.";
constexpr std::string_view kNeedsAttention = "The result needs attention on the desktop before it can be retried.";
constexpr std::string_view kCouldNotRecord = "The desktop could not record this change. Nothing was changed.";

// The order of the tests matters, because the first match decides the code. A missing photo and a
// read-only drive are recognised before the write branch, which would otherwise report them in
// more general terms. For example, EOPNOTSUPP on a write gives "unsupported" with no retry, while
// the same error on another action can fall through to "unavailable" with a retry.
PhoneError filesystem_error_message(const desktop::FsSafetyError& error) {
  switch (error.kind) {
    case FsSafetyErrorKind::Io:
      if (error.is_io_kind(OsErrorKind::NotFound)) return {"missing", false, "The photo is no longer there."};
      if (error.os.code == EROFS) return {"permission_denied", true, "The photo's drive is read-only. Nothing was changed."};
      if (error.action == desktop::FsAction::Write) {
        // A drive that offers no way to make the change (no hard links and no exclusive create)
        // refuses it the same way every time; anything but a refusal is a write that failed.
        if (error.os.code == EOPNOTSUPP || error.os.code == ENOSYS) {
          return {"unsupported", false, "The photo's drive cannot make this change. Nothing was changed."};
        }
        // A write refused for lack of permission skips this return and reaches the check below, so
        // reads and writes share one "permission_denied" answer.
        if (!error.is_io_kind(OsErrorKind::PermissionDenied)) {
          return {"unavailable", true, "The photo's drive could not be written. Nothing was changed."};
        }
      }
      if (error.is_io_kind(OsErrorKind::PermissionDenied)) {
        return {"permission_denied", true, "The desktop is not allowed to change this photo."};
      }
      return {"unavailable", true, "The photo could not be read. Nothing was changed."};
    case FsSafetyErrorKind::ChangedSinceReview:
      return {"modified", false, "The photo changed after it was reviewed."};
    case FsSafetyErrorKind::DestinationExists:
      return {"collision", false, "A file with that name already exists in the destination folder."};
    case FsSafetyErrorKind::BothNamesRemain:
    case FsSafetyErrorKind::PlaceholderRemains:
      return {"unknown", false, std::string(kNeedsAttention)};
    // These kinds leave the switch for the shared "unsupported" answer after it, which is not
    // retryable.
    case FsSafetyErrorKind::InvalidRelativePath:
    case FsSafetyErrorKind::OutsideAuthorizedFolder:
    case FsSafetyErrorKind::LinkNotAllowed:
    case FsSafetyErrorKind::NotAFile:
    case FsSafetyErrorKind::NotADirectory:
    case FsSafetyErrorKind::InvalidFilename:
      break;
  }
  return {"unsupported", false, "This photo cannot be changed safely. Nothing was changed."};
}

// Both output forms take their status from here, so the words stay the same in each.
// position_of_applied looks for the exact text "applied", so a change here must be matched there.
std::string_view applied_status(const AppliedOutcome& applied) {
  return applied.already_applied ? "already_applied" : "applied";
}

}  // namespace

// The id, filename and message are copied into strings, but code is handed on as a view. Pass text
// that outlives the outcome, such as a string literal.
ApplyOutcome failed_outcome(std::string_view operation_id, std::string_view filename, std::string_view code,
                            bool retryable, std::string_view message) {
  return FailedOutcome{std::string(operation_id), std::string(filename), std::string(message), code, retryable};
}

PhoneError phone_error_message(const desktop::OperationError& error) {
  switch (error.kind) {
    case OperationErrorKind::Filesystem:
      return filesystem_error_message(error.fs);
    case OperationErrorKind::Journal:
      // Reusing an id for another change is the one journal error that is not retryable, since
      // sending the same request again would meet the same conflict.
      if (error.journal.kind == JournalErrorKind::IdReusedWithDifferentIntent) {
        return {"idempotency_conflict", false, "This operation ID was already used for a different change."};
      }
      return {"unavailable", true, std::string(kCouldNotRecord)};
    case OperationErrorKind::TrashFailed:
      if (error.trash.kind == TrashErrorKind::BothNamesRemain || error.trash.kind == TrashErrorKind::PlaceholderRemains) {
        return {"unknown", false, std::string(kNeedsAttention)};
      }
      if (error.trash.kind == TrashErrorKind::TrashUnavailable) {
        return {"unavailable", true, "Trash is not available on the desktop. The photo was not moved."};
      }
      return {"unavailable", true, "The photo could not be moved to Trash. It was left in place."};
    case OperationErrorKind::InvalidOperation:
      // The error's own text goes to the phone unchanged, so whoever fills it in is writing for
      // the user.
      return {"unsupported", false, error.text};
    case OperationErrorKind::NotApproved:
      return {"unavailable", true, std::string(kCouldNotRecord)};
    case OperationErrorKind::CorruptRecord:
      return {"unknown", false, "The stored operation could not be read."};
    case OperationErrorKind::AttentionRequired:
      return {"unknown", false, std::string(kNeedsAttention)};
  }
  return {"unknown", false, "The stored operation could not be read."};
}

// Gives one failure per operation, in the order received, and an empty list for an empty span.
// Every item carries the fixed word "photo" in place of a filename.
std::vector<ApplyOutcome> idempotency_conflict_outcomes(std::span<const pairing::PlannedOperation> operations) {
  std::vector<ApplyOutcome> outcomes;
  outcomes.reserve(operations.size());
  for (const pairing::PlannedOperation& operation : operations) {
    outcomes.push_back(failed_outcome(
        operation.id, "photo", "idempotency_conflict", false,
        "This batch or operation ID was already used for a different approved change. Nothing was changed."));
  }
  return outcomes;
}

// The filename is not part of this form, and an applied outcome carries an undo token where a
// failed one carries a code and message.
pairing::JsonValue outcome_to_json(const ApplyOutcome& outcome) {
  pairing::JsonObject object;
  if (const auto* applied = std::get_if<AppliedOutcome>(&outcome)) {
    object.put("completedAt", pairing::format_rfc3339_utc(applied->completed_at));
    object.put("operationId", applied->operation_id);
    object.put("status", applied_status(*applied));
    object.put("undoToken", applied->undo_token);
  } else {
    const auto& failed = std::get<FailedOutcome>(outcome);
    object.put("code", failed.code);
    object.put("message", failed.message);
    object.put("operationId", failed.operation_id);
    object.put("retryable", pairing::JsonValue::boolean(failed.retryable));
    object.put("status", "failed");
  }
  return pairing::JsonValue(std::move(object));
}

// Takes the outcome by value so its strings can be moved out. The completion time, undo token and
// retry flag are dropped here.
BatchItemResult outcome_to_batch_item(ApplyOutcome outcome) {
  if (auto* applied = std::get_if<AppliedOutcome>(&outcome)) {
    // applied_status runs after the id and filename have been moved from, which is fine because it
    // reads only the already_applied flag. Both applied states get the same message.
    return BatchItemResult{std::move(applied->operation_id), std::move(applied->filename),
                           std::string(applied_status(*applied)), std::nullopt, std::string(kAppliedMessage)};
  }
  auto& failed = std::get<FailedOutcome>(outcome);
  return BatchItemResult{std::move(failed.operation_id), std::move(failed.filename), "failed",
                         std::string(failed.code), std::move(failed.message)};
}

void write_batch_item(const BatchItemResult& item, pairing::CompactJsonWriter& out) {
  out.begin_object();
  out.key("operationId");
  out.string(item.operation_id);
  out.key("filename");
  out.string(item.filename);
  out.key("status");
  out.string(item.status);
  // The key is written even without a code, as null, so every item has the same five keys in the
  // same order.
  out.key("code");
  if (item.code) {
    out.string(*item.code);
  } else {
    out.null();
  }
  out.key("message");
  out.string(item.message);
  out.end_object();
}

// Returns the index of the first exact match, or nullopt if there is none or the span is empty.
// "already_applied" does not count: for "failed", "already_applied", "applied" the result is 2.
std::optional<size_t> position_of_applied(std::span<const std::string> states) {
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i] == "applied") return i;
  }
  return std::nullopt;
}

}  // namespace brisvale::app
