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
    "completed_at INTEGER,"
    "settled_at INTEGER);";

// Version 3 knew no settled_at: when the opening found a row's change to stay as it is for good.
constexpr const char* kAddSettledColumn = "ALTER TABLE history_v1 ADD COLUMN settled_at INTEGER;";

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

SqliteResult<SchemaVerdict> decide_history_schema(Database& db, SchemaIdentity identity) {
  if (identity.user_version == 0 && identity.application_id == 0) {
    BRISVALE_TRY(db.exec(kCreateHistoryTable));
    BRISVALE_TRY(db.exec(kApprovalsBlock));
    BRISVALE_TRY(platform::write_schema_identity(db, {kHistoryUserVersion, kHistoryApplicationId}));
    return SchemaVerdict::Ready;
  }
  if (identity.application_id != kHistoryApplicationId) return SchemaVerdict::Refused;
  if (identity.user_version >= 1 && identity.user_version <= 3) {
    // Each step is a no-op where the older version already had what it makes.
    BRISVALE_TRY(db.exec(kApprovalsBlock));
    BRISVALE_TRY(db.exec(kMigrateKinds));
    BRISVALE_TRY(db.exec(kAddSettledColumn));
    BRISVALE_TRY(db.exec("PRAGMA user_version = " + std::to_string(kHistoryUserVersion) + ";"));
    return SchemaVerdict::Ready;
  }
  if (identity.user_version == kHistoryUserVersion) return SchemaVerdict::Ready;
  return SchemaVerdict::Refused;
}

}  // namespace

HistoryResult<Database> open_history_store(const std::filesystem::path& path) {
  auto db = BRISVALE_TRY_MAP(open_store_connection(path), history_open_error_from_sqlite);
  auto verdict = BRISVALE_TRY_MAP(set_up_schema(db, decide_history_schema), history_open_error_from_sqlite);
  if (verdict == SchemaVerdict::Refused) return std::unexpected(HistoryStoreError::UnsupportedFormat);
  BRISVALE_TRY_MAP(db.exec("CREATE INDEX IF NOT EXISTS history_v1_created_at ON history_v1(created_at);"),
                   history_open_error_from_sqlite);
  // The rows the opening still looks at, so that it reads them alone however long the history.
  BRISVALE_TRY_MAP(db.exec("CREATE INDEX IF NOT EXISTS history_v1_unsettled ON history_v1(journal_id) "
                           "WHERE completed_at IS NULL AND settled_at IS NULL;"),
                   history_open_error_from_sqlite);
  BRISVALE_TRY_MAP(db.configure(kStoreBusyTimeoutMs), history_open_error_from_sqlite);
  return db;
}

}  // namespace brisvale::app
