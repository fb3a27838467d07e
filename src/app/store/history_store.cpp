// The history store's sentences, lock and statements.
#include "app/store/history_store.h"

#include <utility>

#include "app/store/statements.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

using platform::SqliteResult;
using platform::Statement;

// Which mapper a call passes decides the error its caller gets: lookups pass this one and updates
// the next, whatever SQLite reported.
HistoryStoreError history_read_error_from_sqlite(const platform::SqliteError&) { return HistoryStoreError::NotRead; }
HistoryStoreError history_write_error_from_sqlite(const platform::SqliteError&) {
  return HistoryStoreError::NotWritten;
}

// There are three outcomes: an error where SQLite failed, an empty optional where no row matches,
// and a binding otherwise. Source and operation together are the table's primary key, so at most
// one row can match.
SqliteResult<std::optional<ApprovalBinding>> query_binding(platform::Database& db, const std::string& source_id,
                                                           const std::string& operation_id) {
  auto statement = BRISVALE_TRY(
      db.prepare("SELECT batch_id,payload FROM approval_ops_v2 WHERE source_id=?1 AND operation_id=?2"));
  if (!BRISVALE_TRY(first_row(statement, source_id, operation_id))) return std::optional<ApprovalBinding>{};
  ApprovalBinding binding;
  binding.batch_id = BRISVALE_TRY(statement.read_text(0));
  binding.payload = BRISVALE_TRY(statement.read_text(1));
  return std::optional<ApprovalBinding>(std::move(binding));
}

SqliteResult<std::optional<HistoryEntry>> query_entry(platform::Database& db, const std::string& journal_id) {
  // The column list must come from kHistoryColumns because read_history_row reads by position. A
  // list written out here could fall out of step with it and put values into the wrong fields.
  auto statement = BRISVALE_TRY(
      db.prepare(std::string("SELECT ") + kHistoryColumns + " FROM history_v1 WHERE journal_id=?1"));
  if (!BRISVALE_TRY(first_row(statement, journal_id))) return std::optional<HistoryEntry>{};
  return std::optional<HistoryEntry>(BRISVALE_TRY(read_history_row(statement)));
}

SqliteResult<std::optional<StoredApproval>> query_approval(platform::Database& db, const std::string& source_id,
                                                           const std::string& batch_id) {
  auto statement = BRISVALE_TRY(
      db.prepare("SELECT payload,finished_at FROM approvals_v2 WHERE source_id=?1 AND batch_id=?2"));
  if (!BRISVALE_TRY(first_row(statement, source_id, batch_id))) return std::optional<StoredApproval>{};
  StoredApproval approval;
  approval.payload = BRISVALE_TRY(statement.read_text(0));
  // NULL here means the approval is not finished yet, which is an ordinary state, so it is read as
  // optional. The payload column is NOT NULL and is read as plain text.
  approval.finished_at = BRISVALE_TRY(statement.read_optional_int64(1));
  return std::optional<StoredApproval>(std::move(approval));
}

SqliteResult<bool> query_unfinished_approval(platform::Database& db, const std::string& source_id) {
  auto statement = BRISVALE_TRY(
      db.prepare("SELECT EXISTS(SELECT 1 FROM approvals_v2 WHERE source_id=?1 AND finished_at IS NULL)"));
  if (!BRISVALE_TRY(first_row(statement, source_id))) return false;
  // EXISTS yields one row holding 0 or 1 even for a source without approvals, so the answer lies
  // in the value and not in whether a row came.
  return BRISVALE_TRY(statement.read_int64(0)) != 0;
}

SqliteResult<std::vector<CompletedOperation>> query_completed_operations(platform::Database& db,
                                                                       const std::string& source_id) {
  // A history row is tied to its planned operation only by its id: source 'src' and operation
  // 'op1' must have given the journal id 'src:op1'. The inner join leaves out an operation that
  // has no history row, and the last term one whose row is not completed.
  auto statement = BRISVALE_TRY(db.prepare(
      "SELECT h.journal_id, o.payload FROM approval_ops_v2 o "
      "JOIN history_v1 h ON h.journal_id = o.source_id || ':' || o.operation_id "
      "WHERE o.source_id=?1 AND h.completed_at IS NOT NULL"));
  BRISVALE_TRY(statement.bind_all(source_id));
  std::vector<CompletedOperation> operations;
  // A step that fails midway returns the error and drops what was gathered, so a caller gets the
  // whole list or none of it.
  while (BRISVALE_TRY(statement.step())) {
    operations.push_back({BRISVALE_TRY(statement.read_text(0)), BRISVALE_TRY(statement.read_text(1))});
  }
  return operations;
}

// The source of a row is the part of its journal id before the first colon.
SqliteResult<std::vector<UnsettledRow>> query_unsettled(platform::Database& db) {
  // For 'src:3' instr gives 4, so substr takes the first 3 characters, 'src'. The batch id must
  // match as well, since sources may share batch ids. INDEXED BY makes SQLite reject the statement
  // when that index is missing or cannot serve it, so open_history_store has to create the index
  // first and the completed_at IS NULL term has to stay. Ordering by rowid gives the order of
  // insertion.
  auto statement = BRISVALE_TRY(db.prepare(
      "SELECT h.journal_id, EXISTS(SELECT 1 FROM approvals_v2 a "
      "WHERE a.source_id=substr(h.journal_id, 1, instr(h.journal_id, ':') - 1) AND a.batch_id=h.batch_id "
      "AND (a.origin='desktop' OR a.finished_at IS NOT NULL)) "
      "FROM history_v1 h INDEXED BY history_v1_uncompleted "
      "WHERE h.completed_at IS NULL "
      "AND NOT EXISTS(SELECT 1 FROM history_settled s WHERE s.journal_id=h.journal_id) ORDER BY h.rowid"));
  std::vector<UnsettledRow> rows;
  while (BRISVALE_TRY(statement.step())) {
    rows.push_back({BRISVALE_TRY(statement.read_text(0)), BRISVALE_TRY(statement.read_int64(1)) != 0});
  }
  return rows;
}

SqliteResult<void> mark_settled(platform::Database& db, const std::vector<std::string>& journal_ids,
                                int64_t settled_at) {
  // The commit is reached only after every insert succeeded; a failing bind or insert returns
  // before it.
  auto transaction = BRISVALE_TRY(db.begin_immediate());
  // Selecting from history_v1 does the filtering: an unknown or completed id yields no row and so
  // no mark. OR IGNORE covers an id that is already settled or listed twice, which keeps its first
  // settled_at.
  auto statement = BRISVALE_TRY(db.prepare(
      "INSERT OR IGNORE INTO history_settled(journal_id,settled_at) "
      "SELECT journal_id,?2 FROM history_v1 WHERE journal_id=?1 AND completed_at IS NULL"));
  for (const std::string& id : journal_ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each pass
    // resets before it binds.
    statement.reset();
    BRISVALE_TRY(statement.bind_all(id, settled_at));
    BRISVALE_TRY(statement.run());
  }
  return transaction.commit();
}

}  // namespace

std::string display_history_store_error(HistoryStoreError error) {
  switch (error) {
    case HistoryStoreError::Unavailable:
      return "The operation history is unavailable.";
    case HistoryStoreError::NotOpened:
      return "The operation history could not be opened.";
    case HistoryStoreError::UnsupportedFormat:
      return "The operation history uses an unsupported format.";
    case HistoryStoreError::NotWritten:
      return "The operation history could not be written.";
    case HistoryStoreError::NotRead:
      return "The operation history could not be read.";
    case HistoryStoreError::ApprovalNotRecorded:
      return "The approval could not be recorded.";
  }
  // Reached only by a value that is none of the enumerators, since every case above returns.
  return "The operation history is unavailable.";
}

HistoryStoreError history_open_error_from_sqlite(const platform::SqliteError&) { return HistoryStoreError::NotOpened; }

HistoryStoreError map_approval_error(const platform::SqliteError&) {
  return HistoryStoreError::ApprovalNotRecorded;
}

// Positions 0 to 9 follow kHistoryColumns, so the two must change together. The first column that
// cannot be read ends the function with its error, and a half-filled entry never reaches the
// caller.
SqliteResult<HistoryEntry> read_history_row(const Statement& row) {
  HistoryEntry entry;
  entry.journal_id = BRISVALE_TRY(row.read_text(0));
  entry.operation_id = BRISVALE_TRY(row.read_text(1));
  entry.root = BRISVALE_TRY(row.read_text(2));
  entry.filename = BRISVALE_TRY(row.read_text(3));
  entry.kind = BRISVALE_TRY(row.read_text(4));
  entry.destination = BRISVALE_TRY(row.read_optional_text(5));
  entry.batch_id = BRISVALE_TRY(row.read_text(6));
  entry.origin = BRISVALE_TRY(row.read_text(7));
  entry.created_at = BRISVALE_TRY(row.read_int64(8));
  entry.completed_at = BRISVALE_TRY(row.read_optional_int64(9));
  return entry;
}

// The lock lasts as long as the returned guard, so a caller keeps it in a variable until its
// statement is done.
HistoryResult<StoreGuard> lock_history(StoreConnection& history) {
  auto guard = history.lock();
  if (!guard) return std::unexpected(HistoryStoreError::Unavailable);
  return std::move(*guard);
}

HistoryResult<void> complete_history_entry(StoreConnection& history, const std::string& journal_id,
                                           int64_t completed_at) {
  auto db = BRISVALE_TRY(lock_history(history));
  // The IS NULL term keeps the first time: after 10 is stored, a call with 20 matches no row.
  // Matching nothing is no failure, so a caller cannot tell from the result whether a row changed.
  BRISVALE_TRY_MAP(
      run_statement(*db, "UPDATE history_v1 SET completed_at=?2 WHERE journal_id=?1 AND completed_at IS NULL",
                    journal_id, completed_at),
      history_write_error_from_sqlite);
  return {};
}

HistoryResult<void> finish_approval(StoreConnection& history, const std::string& source_id,
                                    const std::string& batch_id, int64_t finished_at) {
  auto db = BRISVALE_TRY(lock_history(history));
  // Here the IS NULL term does more than keep the first time. The trigger on approvals_v2 aborts
  // any update of a finished approval, so without the term a repeated call would return NotWritten
  // instead of success.
  BRISVALE_TRY_MAP(run_statement(*db,
                                 "UPDATE approvals_v2 SET finished_at=?3 WHERE source_id=?1 AND batch_id=?2 "
                                 "AND finished_at IS NULL",
                                 source_id, batch_id, finished_at),
                   history_write_error_from_sqlite);
  return {};
}

HistoryResult<std::optional<ApprovalBinding>> find_approval_binding(StoreConnection& history,
                                                                    const std::string& source_id,
                                                                    const std::string& operation_id) {
  auto db = BRISVALE_TRY(lock_history(history));
  // A lock failure has already returned Unavailable by now; a failed query gives NotRead, and an
  // empty optional is a successful lookup that found nothing.
  return BRISVALE_TRY_MAP(query_binding(*db, source_id, operation_id), history_read_error_from_sqlite);
}

HistoryResult<std::optional<HistoryEntry>> find_history_entry(StoreConnection& history,
                                                              const std::string& journal_id) {
  auto db = BRISVALE_TRY(lock_history(history));
  // The entry owns its strings, so it stays valid once the guard is released on return.
  return BRISVALE_TRY_MAP(query_entry(*db, journal_id), history_read_error_from_sqlite);
}

HistoryResult<std::optional<StoredApproval>> read_approval(StoreConnection& history,
                                                           const std::string& source_id,
                                                           const std::string& batch_id) {
  auto db = BRISVALE_TRY(lock_history(history));
  return BRISVALE_TRY_MAP(query_approval(*db, source_id, batch_id), history_read_error_from_sqlite);
}

HistoryResult<void> finish_desktop_approvals(StoreConnection& history, int64_t finished_at) {
  auto db = BRISVALE_TRY(lock_history(history));
  // One statement covers the approvals of all sources. A single finished row in its reach would
  // make the trigger abort it and undo the other rows too. Phone approvals are left as they are.
  BRISVALE_TRY_MAP(run_statement(*db,
                                 "UPDATE approvals_v2 SET finished_at=?1 WHERE origin='desktop' AND finished_at IS NULL",
                                 finished_at),
                   history_write_error_from_sqlite);
  return {};
}

HistoryResult<std::vector<UnsettledRow>> unsettled_history_entries(StoreConnection& history) {
  auto db = BRISVALE_TRY(lock_history(history));
  return BRISVALE_TRY_MAP(query_unsettled(*db), history_read_error_from_sqlite);
}

HistoryResult<void> settle_history_entries(StoreConnection& history, const std::vector<std::string>& journal_ids,
                                           int64_t settled_at) {
  // An empty list succeeds before the lock is taken, even on a poisoned connection, and starts no
  // write transaction.
  if (journal_ids.empty()) return {};
  auto db = BRISVALE_TRY(lock_history(history));
  BRISVALE_TRY_MAP(mark_settled(*db, journal_ids, settled_at), history_write_error_from_sqlite);
  return {};
}

// Counts approvals of either origin; a source without any approval gives false.
HistoryResult<bool> has_unfinished_approval(StoreConnection& history, const std::string& source_id) {
  auto db = BRISVALE_TRY(lock_history(history));
  return BRISVALE_TRY_MAP(query_unfinished_approval(*db, source_id), history_read_error_from_sqlite);
}

HistoryResult<std::vector<CompletedOperation>> completed_operations_of(StoreConnection& history,
                                                                     const std::string& source_id) {
  auto db = BRISVALE_TRY(lock_history(history));
  return BRISVALE_TRY_MAP(query_completed_operations(*db, source_id), history_read_error_from_sqlite);
}

}  // namespace brisvale::app
