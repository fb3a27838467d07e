// JournalError: the error of every operation-journal call, with its display text.
//
// The variant names appear in texts that people may read ("operation journal error:
// InvalidTransition"), so they are kept exactly. Database carries SQLite's own error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/sqlite.h"

namespace brisvale::desktop {

enum class JournalErrorKind : uint8_t {
  Database,
  InvalidInput,
  UnknownOperation,
  IdReusedWithDifferentIntent,
  ApprovalMismatch,
  InvalidTransition,
  UnsupportedSchema,
};

struct JournalError {
  JournalErrorKind kind = JournalErrorKind::Database;
  platform::SqliteError sqlite;  // Database only

  static JournalError of(JournalErrorKind kind) { return JournalError{kind, {}}; }
  bool operator==(const JournalError& other) const {
    return kind == other.kind && sqlite.code == other.sqlite.code && sqlite.message == other.sqlite.message;
  }
};

template <typename T>
using JournalResult = std::expected<T, JournalError>;

// The one conversion of an SQLite failure into the journal's error.
JournalError journal_error_from_sqlite(platform::SqliteError error);

std::string_view journal_error_name(JournalErrorKind kind);

// "operation journal error: " and the variant's name; Database adds SQLite's description in
// parentheses.
std::string display_journal_error(const JournalError& error);

}  // namespace brisvale::desktop
