#include "app/apply/operation_history.h"

#include "app/store/history_store.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_outcome.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

using desktop::OperationState;

constexpr std::string_view kJournalUnreadable = "The operation journal could not be read.";

platform::SqliteResult<std::vector<HistoryEntry>> newest_rows(platform::Database& db) {
  auto statement = BRISVALE_TRY(db.prepare(std::string("SELECT ") + kHistoryColumns +
                                           " FROM history_v1 ORDER BY created_at DESC, rowid DESC LIMIT ?1"));
  BRISVALE_TRY(statement.bind_all(kHistoryListLimit));
  std::vector<HistoryEntry> rows;
  while (BRISVALE_TRY(statement.step())) rows.push_back(BRISVALE_TRY(read_history_row(statement)));
  return rows;
}

// The detail and Trash location that the entry's journal state and outcome give.
void describe_outcome(const desktop::JournalEntry& journal_entry, OperationEntry& entry) {
  switch (journal_entry.state) {
    case OperationState::Applied: {
      auto outcome = desktop::parse_outcome(journal_entry.outcome.value_or(""));
      if (!outcome) return;
      if (outcome->recovered) entry.detail = "Settled by reconciliation.";
      if (outcome->trash) entry.trash_location = outcome->trash->location;
      return;
    }
    case OperationState::Approved:
    case OperationState::InFlight:
    case OperationState::NeedsAttention:
      entry.detail = journal_entry.outcome;
      return;
    case OperationState::Pending:
      return;
  }
}

void write_optional_text(pairing::CompactJsonWriter& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

}  // namespace

std::expected<std::vector<OperationEntry>, std::string> list_operation_history(DesktopWorkspace& workspace) {
  std::vector<HistoryEntry> rows;
  {
    auto history = lock_history(workspace.history);
    if (!history) return std::unexpected(display_history_store_error(history.error()));
    auto read = newest_rows(**history);
    if (!read) return std::unexpected(display_history_store_error(HistoryStoreError::NotRead));
    rows = std::move(*read);
  }
  auto journal = lock_workspace(workspace.journal);
  if (!journal) return std::unexpected(display_workspace_error(journal.error()));
  std::vector<OperationEntry> entries;
  entries.reserve(rows.size());
  for (HistoryEntry& row : rows) {
    auto journal_entry = desktop::load_operation(**journal, row.journal_id);
    if (!journal_entry) return std::unexpected(std::string(kJournalUnreadable));
    if (!*journal_entry) continue;
    auto receipt = desktop::find_undo_receipt(**journal, "", row.journal_id);
    if (!receipt) return std::unexpected(std::string(kJournalUnreadable));
    auto open = find_open_folder_by_root(workspace, row.root);

    OperationEntry entry;
    entry.id = std::move(row.journal_id);
    entry.operation_id = std::move(row.operation_id);
    entry.filename = std::move(row.filename);
    entry.kind = std::move(row.kind);
    entry.destination = std::move(row.destination);
    entry.origin = std::move(row.origin);
    entry.state = std::string(desktop::operation_state_text((*journal_entry)->state));
    entry.undone = receipt->has_value();
    if (open) entry.folder_name = std::move(open->name);
    describe_outcome(**journal_entry, entry);
    entry.can_undo = (*journal_entry)->state == OperationState::Applied && !entry.undone && open.has_value();
    // A parked change can be looked at again: what parked it (a drive that went away, say) may
    // have passed.
    const OperationState state = (*journal_entry)->state;
    entry.can_reconcile =
        (state == OperationState::InFlight || state == OperationState::NeedsAttention) && open.has_value();
    entry.created_at = row.created_at;
    entry.completed_at = row.completed_at;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void write_operation_entry(pairing::CompactJsonWriter& writer, const OperationEntry& entry) {
  writer.begin_object();
  writer.key("id");
  writer.string(entry.id);
  writer.key("operationId");
  writer.string(entry.operation_id);
  writer.key("filename");
  writer.string(entry.filename);
  writer.key("kind");
  writer.string(entry.kind);
  writer.key("destination");
  write_optional_text(writer, entry.destination);
  writer.key("origin");
  writer.string(entry.origin);
  writer.key("state");
  writer.string(entry.state);
  writer.key("undone");
  writer.boolean(entry.undone);
  writer.key("folderName");
  write_optional_text(writer, entry.folder_name);
  writer.key("detail");
  write_optional_text(writer, entry.detail);
  writer.key("trashLocation");
  write_optional_text(writer, entry.trash_location);
  writer.key("canUndo");
  writer.boolean(entry.can_undo);
  writer.key("canReconcile");
  writer.boolean(entry.can_reconcile);
  writer.key("createdAt");
  writer.i64(entry.created_at);
  writer.key("completedAt");
  if (entry.completed_at) {
    writer.i64(*entry.completed_at);
  } else {
    writer.null();
  }
  writer.end_object();
}

}  // namespace brisvale::app
