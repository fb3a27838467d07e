// The operation history (history.sqlite3): its schema, its opening with version rules and
// migration, the history row record and the small statements that apply, undo and the phone's
// batch requests call.
//
// The insertion of history rows and the recording of approvals belong to the apply engine, which
// locks the connection with `lock_history` itself and holds it for its whole transaction. Every
// operation here locks the connection for its one statement, so a caller must not hold it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/store/store_connection.h"
#include "platform/sqlite.h"

namespace brisvale::app {

inline constexpr int32_t kHistoryApplicationId = 0x42564849;  // "BVHI"
inline constexpr int32_t kHistoryUserVersion = 3;

enum class HistoryStoreError : uint8_t {
  Unavailable,          // the history mutex is poisoned
  NotOpened,            // opening, version read, creation, migration, index or pragmas failed
  UnsupportedFormat,    // another application's file or an unknown version
  NotWritten,           // an update failed (a trigger abort included)
  NotRead,              // a lookup failed (other than finding no row)
  ApprovalNotRecorded,  // the apply engine could not record an approval
};

// The store's fixed sentence for the error.
std::string display_history_store_error(HistoryStoreError error);

// Sentence mappers: the SQLite error is discarded, its text is never shown.
HistoryStoreError history_open_error_from_sqlite(const platform::SqliteError& error);
HistoryStoreError map_approval_error(const platform::SqliteError& error);

template <typename T>
using HistoryResult = std::expected<T, HistoryStoreError>;

// One history_v1 row as read.
struct HistoryEntry {
  std::string journal_id;
  std::string operation_id;
  std::string root;
  std::string filename;
  std::string kind;
  std::optional<std::string> destination;
  std::string batch_id;
  std::string origin;
  int64_t created_at = 0;
  std::optional<int64_t> completed_at;
  bool operator==(const HistoryEntry&) const = default;
};

// The ten history_v1 columns in the order `read_history_row` expects them.
inline constexpr const char* kHistoryColumns =
    "journal_id,operation_id,root,filename,kind,destination,batch_id,origin,created_at,completed_at";

// Reads the current row of a statement that selected kHistoryColumns. Every column must hold
// its field's storage class; NULL is accepted only for destination and completed_at.
platform::SqliteResult<HistoryEntry> read_history_row(const platform::Statement& row);

struct ApprovalBinding {
  std::string batch_id;
  std::string payload;
  bool operator==(const ApprovalBinding&) const = default;
};

struct StoredApproval {
  std::string payload;
  std::optional<int64_t> finished_at;
  bool operator==(const StoredApproval&) const = default;
};

// Opens history.sqlite3, creating its schema in one immediate transaction when the file is new
// and migrating versions 1 and 2 in place. A refused file is left as it was.
HistoryResult<platform::Database> open_history_store(const std::filesystem::path& path);

// Locks the history connection; a poisoned mutex gives Unavailable.
HistoryResult<StoreGuard> lock_history(StoreConnection& history);

// Sets completed_at once; an unknown or already completed row is success.
HistoryResult<void> complete_history_entry(StoreConnection& history, const std::string& journal_id,
                                           int64_t completed_at);

// Marks an approval's apply run finished once; an unknown batch is success.
HistoryResult<void> finish_approval(StoreConnection& history, const std::string& source_id,
                                    const std::string& batch_id, int64_t finished_at);

HistoryResult<std::optional<ApprovalBinding>> find_approval_binding(StoreConnection& history,
                                                                    const std::string& source_id,
                                                                    const std::string& operation_id);

HistoryResult<std::optional<HistoryEntry>> find_history_entry(StoreConnection& history,
                                                              const std::string& journal_id);

HistoryResult<std::optional<StoredApproval>> read_approval(StoreConnection& history,
                                                           const std::string& source_id,
                                                           const std::string& batch_id);

// Marks finished every desktop approval that is not. Only for the opening of the workspace: then
// no run is in progress, and nothing ever sends a desktop batch again, so an unfinished one was
// cut off or lost its finish for good.
HistoryResult<void> finish_desktop_approvals(StoreConnection& history, int64_t finished_at);

// A history row whose completion is not written and which no opening has settled yet.
struct UnsettledRow {
  std::string journal_id;
  // Its approval is a desktop one or marked finished: no run of its batch is still to come.
  bool approval_ended = false;
  bool operator==(const UnsettledRow&) const = default;
};

// The rows without a completion that no earlier opening settled, oldest first.
HistoryResult<std::vector<UnsettledRow>> unsettled_history_entries(StoreConnection& history);

// Marks the rows settled: their change stays as it is for good, so no opening looks at them
// again. Rows already completed or settled are left alone; one transaction for all.
HistoryResult<void> settle_history_entries(StoreConnection& history, const std::vector<std::string>& journal_ids,
                                           int64_t settled_at);

// Whether an approval of the source has not been marked finished: a batch being applied, or
// one whose run was interrupted.
HistoryResult<bool> has_unfinished_approval(StoreConnection& history, const std::string& source_id);

// A change of an approved batch whose History row records it completed: its journal id and the
// stored text of its planned operation (the decision it carried out, with the photo's revision).
struct CompletedOperation {
  std::string journal_id;
  std::string payload;
  bool operator==(const CompletedOperation&) const = default;
};

// The completed changes of the source's approved batches, in no set order.
HistoryResult<std::vector<CompletedOperation>> completed_operations_of(StoreConnection& history,
                                                                     const std::string& source_id);

}  // namespace brisvale::app
