/*
 * Wraps filesystem, journal and Trash errors in one OperationError and turns an OperationError
 * into display text. The kind set by a conversion decides which member the display switch reads,
 * so the kind and the filled member must be set together.
 */
#include "desktop/operations/operation_error.h"

namespace brisvale::desktop {

OperationError operation_error_from_fs(FsSafetyError error) {
  return OperationError{OperationErrorKind::Filesystem, std::move(error), {}, {}, {}};
}

OperationError operation_error_from_journal(JournalError error) {
  return OperationError{OperationErrorKind::Journal, {}, std::move(error), {}, {}};
}

OperationError operation_error_from_trash(TrashError error) {
  return OperationError{OperationErrorKind::TrashFailed, {}, {}, std::move(error), {}};
}

std::string display_operation_error(const OperationError& error) {
  switch (error.kind) {
    case OperationErrorKind::Filesystem: return display_fs_safety_error(error.fs);
    case OperationErrorKind::Journal: return display_journal_error(error.journal);
    case OperationErrorKind::TrashFailed: return display_trash_error(error.trash);
    case OperationErrorKind::InvalidOperation: return "invalid operation: " + error.text;
    case OperationErrorKind::NotApproved: return "operation has not been approved";
    case OperationErrorKind::CorruptRecord: return "stored operation data is unreadable: " + error.text;
    case OperationErrorKind::AttentionRequired: return "needs attention: " + error.text;
  }
  // Reached only if kind holds a value outside the enumerators; the switch has no default, so
  // compilers can warn when a new kind is left out.
  return "invalid operation: " + error.text;
}

}  // namespace brisvale::desktop
