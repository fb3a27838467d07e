// OperationError: why a planned file change could not be planned, read back, applied, undone or
// reconciled, with its display text and the named conversions from the inner errors.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "desktop/journal/journal_error.h"
#include "desktop/safety/fs_safety_error.h"
#include "desktop/trash/trash_error.h"

namespace brisvale::desktop {

enum class OperationErrorKind : uint8_t {
  Filesystem,
  Journal,
  TrashFailed,
  InvalidOperation,
  NotApproved,
  CorruptRecord,
  AttentionRequired,
};

struct OperationError {
  OperationErrorKind kind = OperationErrorKind::InvalidOperation;
  FsSafetyError fs;       // Filesystem
  JournalError journal;   // Journal
  TrashError trash;       // TrashFailed
  std::string text;       // InvalidOperation, CorruptRecord, AttentionRequired

  static OperationError invalid_operation(std::string text) {
    return OperationError{OperationErrorKind::InvalidOperation, {}, {}, {}, std::move(text)};
  }
  static OperationError corrupt_record(std::string what) {
    return OperationError{OperationErrorKind::CorruptRecord, {}, {}, {}, std::move(what)};
  }
  static OperationError attention_required(std::string what) {
    return OperationError{OperationErrorKind::AttentionRequired, {}, {}, {}, std::move(what)};
  }
  static OperationError not_approved() { return OperationError{OperationErrorKind::NotApproved, {}, {}, {}, {}}; }
  bool operator==(const OperationError&) const = default;
};

template <typename T>
using OperationResult = std::expected<T, OperationError>;

OperationError operation_error_from_fs(FsSafetyError error);
OperationError operation_error_from_journal(JournalError error);
OperationError operation_error_from_trash(TrashError error);

// The wrapped error's own text for the first three variants; otherwise "invalid operation: {}",
// "operation has not been approved", "stored operation data is unreadable: {}", "needs attention: {}".
std::string display_operation_error(const OperationError& error);

}  // namespace brisvale::desktop
