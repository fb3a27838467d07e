#include "desktop/journal/journal_schema.h"

#include "platform/try.h"

namespace brisvale::desktop {

namespace {

using platform::Database;

constexpr const char* kCreateOperations =
    "CREATE TABLE operations_v1("
    "id TEXT PRIMARY KEY NOT NULL,"
    "intent TEXT NOT NULL,"
    "digest TEXT NOT NULL,"
    "state TEXT NOT NULL CHECK(state IN ('pending','approved','in_flight','applied','needs_attention')),"
    "claim_token TEXT,"
    "outcome TEXT,"
    "CHECK(state NOT IN ('in_flight','applied','needs_attention') OR claim_token IS NOT NULL),"
    "CHECK(state != 'applied' OR outcome IS NOT NULL))";

constexpr const char* kCreateUndoReceipts =
    "CREATE TABLE IF NOT EXISTS undo_receipts_v1("
    "operation_id TEXT PRIMARY KEY NOT NULL,"
    "request_id TEXT NOT NULL UNIQUE,"
    "receipt TEXT NOT NULL)";

// The names each change makes (journal_names.h): a table of its own, created where missing
// without a version step, so that a build that does not know it still opens the file.
// placeholder_device is no longer written or read, and stays for the build that wrote it.
// reserve_began_ns came later: a table without it gets it added, and its rows leave it NULL.
constexpr const char* kCreateChangeNames =
    "CREATE TABLE IF NOT EXISTS operation_names_v1("
    "operation_id TEXT NOT NULL,"
    "root TEXT NOT NULL,"
    "kind TEXT NOT NULL CHECK(kind IN ('trash','destination')),"
    "place TEXT NOT NULL,"
    "name TEXT NOT NULL,"
    "location TEXT NOT NULL,"
    "placeholder_device INTEGER,"
    "placeholder_inode INTEGER,"
    "placeholder_modified_s INTEGER,"
    "placeholder_modified_ns INTEGER,"
    "reserve_began_ns INTEGER,"
    "PRIMARY KEY(operation_id,kind,place,name))";

// A sweep reads the names of one folder at a time, among those of every folder.
constexpr const char* kIndexChangeNamesByRoot =
    "CREATE INDEX IF NOT EXISTS operation_names_v1_root ON operation_names_v1(root)";

// The apply and the Review read the changes not settled yet, among every change ever made. A build
// that does not know the index still opens the file and keeps it up to date.
constexpr const char* kIndexOperationsByState =
    "CREATE INDEX IF NOT EXISTS operations_v1_state ON operations_v1(state)";

constexpr const char* kHasReserveBegan =
    "SELECT count(*) FROM pragma_table_info('operation_names_v1') WHERE name='reserve_began_ns'";

JournalError unsupported() { return JournalError::of(JournalErrorKind::UnsupportedSchema); }

// Brings the schema to the current version inside the caller's transaction.
JournalResult<void> prepare_schema(Database& db) {
  const auto identity = BRISVALE_TRY_MAP(platform::read_schema_identity(db), journal_error_from_sqlite);
  auto version = static_cast<uint32_t>(identity.user_version);  // negative versions compare as large
  if (version == 0) {
    if (identity.application_id != 0) return std::unexpected(unsupported());
    const int64_t tables = BRISVALE_TRY_MAP(platform::count_user_tables(db), journal_error_from_sqlite);
    if (tables != 0) return std::unexpected(unsupported());
    BRISVALE_TRY_MAP(db.exec(kCreateOperations), journal_error_from_sqlite);
    BRISVALE_TRY_MAP(db.exec("PRAGMA application_id=" + std::to_string(kOperationJournalApplicationId)),
                     journal_error_from_sqlite);
    version = 1;
  } else if (version >= 3 || identity.application_id != kOperationJournalApplicationId) {
    return std::unexpected(unsupported());
  }
  if (version == 1) {
    // Version 1 kept a tag table that nothing reads any more.
    BRISVALE_TRY_MAP(db.exec("DROP TABLE IF EXISTS image_tags_v1;"), journal_error_from_sqlite);
    BRISVALE_TRY_MAP(db.exec("PRAGMA user_version=" + std::to_string(kOperationJournalUserVersion)),
                     journal_error_from_sqlite);
  }
  BRISVALE_TRY_MAP(db.exec(kCreateUndoReceipts), journal_error_from_sqlite);
  BRISVALE_TRY_MAP(db.exec(kCreateChangeNames), journal_error_from_sqlite);
  if (BRISVALE_TRY_MAP(db.query_int(kHasReserveBegan), journal_error_from_sqlite) == 0) {
    BRISVALE_TRY_MAP(db.exec("ALTER TABLE operation_names_v1 ADD COLUMN reserve_began_ns INTEGER"),
                     journal_error_from_sqlite);
  }
  BRISVALE_TRY_MAP(db.exec(kIndexChangeNamesByRoot), journal_error_from_sqlite);
  BRISVALE_TRY_MAP(db.exec(kIndexOperationsByState), journal_error_from_sqlite);
  return {};
}

}  // namespace

JournalResult<Database> open_operation_journal(const std::filesystem::path& path) {
  auto db =
      BRISVALE_TRY_MAP(Database::open(path.string(), platform::OpenMode::ReadWriteCreate), journal_error_from_sqlite);
  db.set_busy_timeout(kJournalBusyTimeoutMs);
  {
    auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
    BRISVALE_TRY(prepare_schema(db));
    BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  }
  BRISVALE_TRY_MAP(db.configure(kJournalBusyTimeoutMs), journal_error_from_sqlite);
  BRISVALE_TRY_MAP(db.exec("PRAGMA foreign_keys=ON"), journal_error_from_sqlite);
  return db;
}

}  // namespace brisvale::desktop
