// Creation, migration and opening of history.sqlite3.
#include <string>

#include "app/store/history_store.h"
#include "app/store/schema_setup.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

using platform::Database;
using platform::SchemaIdentity;
using platform::SqliteResult;

constexpr const char* kCreateHistoryTable =
    "CREATE TABLE IF NOT EXISTS history_v1("
    "journal_id TEXT PRIMARY KEY NOT NULL,"
    "operation_id TEXT NOT NULL,"
    "root TEXT NOT NULL,"
    "filename TEXT NOT NULL,"
    "kind TEXT NOT NULL,"
    "destination TEXT,"
    "batch_id TEXT NOT NULL,"
    "origin TEXT NOT NULL,"
    "created_at INTEGER NOT NULL,"
    "completed_at INTEGER);";

// When an opening found a row's change to stay as it is for good. A table of its own beside the
// rows, created where missing without a version step, so that a build that does not know it still
// opens the file and leaves it alone.
constexpr const char* kCreateSettledTable =
    "CREATE TABLE IF NOT EXISTS history_settled("
    "journal_id TEXT PRIMARY KEY NOT NULL,"
    "settled_at INTEGER NOT NULL);";

// A file at version 4 kept the settled mark in a column of the rows, which no older build could
// open. Its marks move to their table and the file goes back to version 3, every row kept.
constexpr int32_t kSettledColumnVersion = 4;
constexpr const char* kMoveSettledColumn =
    "INSERT OR IGNORE INTO history_settled(journal_id,settled_at) "
    "SELECT journal_id,settled_at FROM history_v1 WHERE settled_at IS NOT NULL;"
    "DROP INDEX IF EXISTS history_v1_unsettled;"
    "ALTER TABLE history_v1 DROP COLUMN settled_at;";

// The approval tables and the triggers that keep their rows immutable: the only change an
// approval accepts is setting finished_at once; bindings never change; nothing is deleted.
constexpr const char* kApprovalsBlock =
    "CREATE TABLE IF NOT EXISTS approvals_v2("
    "source_id TEXT NOT NULL,"
    "batch_id TEXT NOT NULL,"
    "payload TEXT NOT NULL,"
    "origin TEXT NOT NULL,"
    "created_at INTEGER NOT NULL,"
    "finished_at INTEGER,"
    "PRIMARY KEY(source_id,batch_id));"
    "CREATE TABLE IF NOT EXISTS approval_ops_v2("
    "source_id TEXT NOT NULL,"
    "operation_id TEXT NOT NULL,"
    "batch_id TEXT NOT NULL,"
    "payload TEXT NOT NULL,"
    "PRIMARY KEY(source_id,operation_id));"
    "CREATE TRIGGER IF NOT EXISTS approvals_v2_immutable BEFORE UPDATE ON approvals_v2 "
    "WHEN OLD.finished_at IS NOT NULL "
    "OR NEW.source_id IS NOT OLD.source_id "
    "OR NEW.batch_id IS NOT OLD.batch_id "
    "OR NEW.payload IS NOT OLD.payload "
    "OR NEW.origin IS NOT OLD.origin "
    "OR NEW.created_at IS NOT OLD.created_at "
    "BEGIN SELECT RAISE(ABORT, 'approval bindings are immutable'); END;"
    "CREATE TRIGGER IF NOT EXISTS approvals_v2_keep BEFORE DELETE ON approvals_v2 "
    "BEGIN SELECT RAISE(ABORT, 'approval bindings are immutable'); END;"
    "CREATE TRIGGER IF NOT EXISTS approval_ops_v2_frozen BEFORE UPDATE ON approval_ops_v2 "
    "BEGIN SELECT RAISE(ABORT, 'approval bindings are immutable'); END;"
    "CREATE TRIGGER IF NOT EXISTS approval_ops_v2_keep BEFORE DELETE ON approval_ops_v2 "
    "BEGIN SELECT RAISE(ABORT, 'approval bindings are immutable'); END;";

// Versions 1 and 2 knew no approval tables and two kinds that no longer exist.
constexpr const char* kMigrateKinds =
    "UPDATE history_v1 SET kind='move' WHERE kind='move_tags';"
    "UPDATE history_v1 SET kind='none' WHERE kind='tags';";

SqliteResult<bool> has_settled_column(Database& db) {
  return BRISVALE_TRY(db.query_int("SELECT count(*) FROM pragma_table_info('history_v1') WHERE name='settled_at'")) != 0;
}

SqliteResult<void> write_user_version(Database& db) {
  return db.exec("PRAGMA user_version = " + std::to_string(kHistoryUserVersion) + ";");
}

SqliteResult<SchemaVerdict> decide_history_schema(Database& db, SchemaIdentity identity) {
  if (identity.user_version == 0 && identity.application_id == 0) {
    BRISVALE_TRY(db.exec(kCreateHistoryTable));
    BRISVALE_TRY(db.exec(kApprovalsBlock));
    BRISVALE_TRY(db.exec(kCreateSettledTable));
    BRISVALE_TRY(platform::write_schema_identity(db, {kHistoryUserVersion, kHistoryApplicationId}));
    return SchemaVerdict::Ready;
  }
  if (identity.application_id != kHistoryApplicationId) return SchemaVerdict::Refused;
  if (identity.user_version == kSettledColumnVersion) {
    BRISVALE_TRY(db.exec(kCreateSettledTable));
    if (BRISVALE_TRY(has_settled_column(db))) BRISVALE_TRY(db.exec(kMoveSettledColumn));
    BRISVALE_TRY(write_user_version(db));
    return SchemaVerdict::Ready;
  }
  if (identity.user_version >= 1 && identity.user_version <= kHistoryUserVersion) {
    // Each step is a no-op where the older version already had what it makes.
    BRISVALE_TRY(db.exec(kApprovalsBlock));
    BRISVALE_TRY(db.exec(kMigrateKinds));
    BRISVALE_TRY(db.exec(kCreateSettledTable));
    if (identity.user_version != kHistoryUserVersion) BRISVALE_TRY(write_user_version(db));
    return SchemaVerdict::Ready;
  }
  return SchemaVerdict::Refused;
}

}  // namespace

HistoryResult<Database> open_history_store(const std::filesystem::path& path) {
  auto db = BRISVALE_TRY_MAP(open_store_connection(path), history_open_error_from_sqlite);
  auto verdict = BRISVALE_TRY_MAP(set_up_schema(db, decide_history_schema), history_open_error_from_sqlite);
  if (verdict == SchemaVerdict::Refused) return std::unexpected(HistoryStoreError::UnsupportedFormat);
  BRISVALE_TRY_MAP(db.exec("CREATE INDEX IF NOT EXISTS history_v1_created_at ON history_v1(created_at);"),
                   history_open_error_from_sqlite);
  // The rows without a completion, among which the opening looks for those not yet settled, so
  // that it reads them alone however long the history.
  BRISVALE_TRY_MAP(db.exec("CREATE INDEX IF NOT EXISTS history_v1_uncompleted ON history_v1(journal_id) "
                           "WHERE completed_at IS NULL;"),
                   history_open_error_from_sqlite);
  BRISVALE_TRY_MAP(db.configure(kStoreBusyTimeoutMs), history_open_error_from_sqlite);
  return db;
}

}  // namespace brisvale::app
