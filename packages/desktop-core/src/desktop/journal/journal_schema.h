// Opening operations.sqlite3: its identity (application id "BVLN", user version 2), the
// creation of the journal tables in an empty file and the migration of older versions.
//
// The version check, the creation and the migration form one immediate transaction, so a crash
// or a refusal in the middle leaves the file as it was. The connection is then switched to the
// write-ahead log with full synchronous writes and foreign keys on, and waits up to 5 seconds for
// a lock held by another connection. Mapping a failure to the sentence a person sees is the
// caller's job.
#pragma once

#include <cstdint>
#include <filesystem>

#include "desktop/journal/journal_error.h"
#include "platform/sqlite.h"

namespace brisvale::desktop {

inline constexpr int32_t kOperationJournalApplicationId = 0x42564C4E;  // "BVLN"
inline constexpr int32_t kOperationJournalUserVersion = 2;
inline constexpr int kJournalBusyTimeoutMs = 5000;

// The open journal connection. A file of an unknown version, of another application, or an
// unversioned file that already holds tables is refused with UnsupportedSchema and left
// unchanged; SQLite failures are Database.
JournalResult<platform::Database> open_operation_journal(const std::filesystem::path& path);

}  // namespace brisvale::desktop
