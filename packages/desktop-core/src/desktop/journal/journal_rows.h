// Statement helpers that the journal's source files share. Internal to the journal module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/journal/journal_error.h"
#include "platform/sqlite.h"
#include "platform/try.h"

namespace brisvale::desktop::journal_rows {

// Runs one statement and returns how many rows it changed.
template <typename... Args>
JournalResult<int64_t> execute(platform::Database& db, std::string_view sql, const Args&... args) {
  auto statement = BRISVALE_TRY_MAP(db.prepare(sql), journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.bind_all(args...), journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.run(), journal_error_from_sqlite);
  return db.changes();
}

// The claim token stored in the row (none when cleared); UnknownOperation when there is no row.
JournalResult<std::optional<std::string>> stored_claim_token(platform::Database& db, std::string_view id);

}  // namespace brisvale::desktop::journal_rows
