/*
 * Builds journal errors from SQLite failures and turns any journal error into readable text.
 */
#include "desktop/journal/journal_error.h"

namespace brisvale::desktop {

JournalError journal_error_from_sqlite(platform::SqliteError error) {
  return JournalError{JournalErrorKind::Database, std::move(error)};
}

std::string_view journal_error_name(JournalErrorKind kind) {
  switch (kind) {
    case JournalErrorKind::Database: return "Database";
    case JournalErrorKind::InvalidInput: return "InvalidInput";
    case JournalErrorKind::UnknownOperation: return "UnknownOperation";
    case JournalErrorKind::IdReusedWithDifferentIntent: return "IdReusedWithDifferentIntent";
    case JournalErrorKind::ApprovalMismatch: return "ApprovalMismatch";
    case JournalErrorKind::InvalidTransition: return "InvalidTransition";
    case JournalErrorKind::UnsupportedSchema: return "UnsupportedSchema";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Database";
}

std::string display_journal_error(const JournalError& error) {
  std::string text = "operation journal error: ";
  text += journal_error_name(error.kind);
  // Only Database errors add SQLite details. With code 11 the text ends in "(sqlite code 11))",
  // the last parenthesis closing the one opened after the name.
  if (error.kind == JournalErrorKind::Database) {
    text.append("(").append(error.sqlite.display());
    text.append(" (sqlite code ").append(std::to_string(error.sqlite.code)).append("))");
  }
  return text;
}

}  // namespace brisvale::desktop
