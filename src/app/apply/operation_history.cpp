#include "app/apply/operation_history.h"

#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/apply/approval.h"
#include "app/apply/decided_photos.h"
#include "app/apply/unwritten_release.h"
#include "app/store/history_store.h"
#include "app/store/statements.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace_error.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/operations/operation_outcome.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

using desktop::OperationState;

constexpr std::string_view kJournalUnreadable = "The operation journal could not be read.";

// What a history row's approval says of the runs still to come.
enum class ApprovalRuns : uint8_t {
  Unknown,  // no approval row: nothing can be said, so the change counts as still to run
  Open,     // a phone approval not marked finished: the phone may send the batch again
  Ended,    // finished, or a desktop approval (nothing sends a desktop batch again)
};

struct ListedRow {
  HistoryEntry row;
  std::string source;
  ApprovalRuns approval = ApprovalRuns::Unknown;
};

platform::SqliteResult<ApprovalRuns> approval_runs(platform::Statement& approval, const std::string& source,
                                                   const std::string& batch_id) {
  approval.reset();
  if (!BRISVALE_TRY(first_row(approval, source, batch_id))) return ApprovalRuns::Unknown;
  return BRISVALE_TRY(approval.read_int64(0)) != 0 ? ApprovalRuns::Ended : ApprovalRuns::Open;
}

platform::SqliteResult<std::vector<ListedRow>> newest_rows(platform::Database& db) {
  auto statement = BRISVALE_TRY(db.prepare(std::string("SELECT ") + kHistoryColumns +
                                           " FROM history_v1 ORDER BY created_at DESC, rowid DESC LIMIT ?1"));
  BRISVALE_TRY(statement.bind_all(kHistoryListLimit));
  auto approval = BRISVALE_TRY(db.prepare(
      "SELECT origin='desktop' OR finished_at IS NOT NULL FROM approvals_v2 WHERE source_id=?1 AND batch_id=?2"));
  std::map<std::pair<std::string, std::string>, ApprovalRuns> known;
  std::vector<ListedRow> rows;
  while (BRISVALE_TRY(statement.step())) {
    ListedRow listed{BRISVALE_TRY(read_history_row(statement)), {}, ApprovalRuns::Unknown};
    listed.source = listed.row.journal_id.substr(0, listed.row.journal_id.find(':'));
    auto [found, fresh] = known.try_emplace({listed.source, listed.row.batch_id}, ApprovalRuns::Unknown);
    if (fresh) found->second = BRISVALE_TRY(approval_runs(approval, listed.source, listed.row.batch_id));
    listed.approval = found->second;
    rows.push_back(std::move(listed));
  }
  return rows;
}

// Which batches a run may still come to, read before the journal: a batch that is not running
// then cannot take up later what the journal shows as never run.
struct RunsAhead {
  // The batches being applied; none when this or the next set is poisoned, which counts as
  // every batch still running.
  std::optional<std::unordered_set<std::string>> running;
  // Approvals whose run ended but whose finish is still to be written: the source's next
  // approval writes it before anything runs.
  std::set<std::pair<std::string, std::string>> ended_unwritten;

  // A run of the row's batch may be under way: one that is, or one not known not to be.
  bool may_be_running(const ListedRow& listed) const {
    return !running || running->contains(applying_batch_key(listed.source, listed.row.batch_id));
  }

  // No run will ever take up a change of the row's batch that none has taken up yet.
  bool given_up(const ListedRow& listed) const {
    if (may_be_running(listed)) return false;
    return listed.approval == ApprovalRuns::Ended ||
           (listed.approval == ApprovalRuns::Open && ended_unwritten.contains({listed.source, listed.row.batch_id}));
  }
};

RunsAhead runs_ahead(DesktopWorkspace& workspace) {
  RunsAhead ahead;
  if (auto applying = workspace.applying_batches.lock()) ahead.running = **applying;
  if (auto unfinished = workspace.unfinished_approvals.lock()) {
    ahead.ended_unwritten = **unfinished;
  } else {
    ahead.running.reset();
  }
  return ahead;
}

// A change that no run has taken up: still pending, or approved without the reason a release
// writes.
bool never_ran(const desktop::JournalEntry& entry) {
  return entry.state == OperationState::Pending || (entry.state == OperationState::Approved && !entry.outcome);
}

// A photo of a folder as it was reviewed, as a change's intent names it: the folder's root, the
// source below it and its reviewed fingerprint, so that another card's photo of the same name is
// another photo.
using PhotoKey = std::pair<std::string, desktop::IntentPhotoText>;

std::optional<PhotoKey> photo_of(const HistoryEntry& row, const desktop::JournalEntry& entry) {
  auto photo = desktop::intent_photo_text(entry.intent);
  if (!photo) return std::nullopt;
  return PhotoKey{row.root, std::move(*photo)};
}

// The photos whose change has applied, gathered newest first: a change of the same photo that
// has not run, or was released to run again, is then older than one that applied, and no run
// will take it up any more. Nothing sends a desktop batch again, and a phone batch sent again
// finds the photo's decision gone with the applied change.
class AppliedLater {
 public:
  bool supersedes(const std::optional<PhotoKey>& photo, const desktop::JournalEntry& entry) const {
    const bool waits = entry.state == OperationState::Pending || entry.state == OperationState::Approved;
    return waits && photo && applied_.contains(*photo);
  }
  void note(std::optional<PhotoKey> photo, const desktop::JournalEntry& entry) {
    if (entry.state == OperationState::Applied && photo) applied_.insert(std::move(*photo));
  }

 private:
  std::set<PhotoKey> applied_;
};

// The History shows a detail as a sentence. The journal keeps the reason as it was written, which
// often ends in an operating-system error's "(os error N)"; the full stop is added here, once.
std::string as_sentence(std::string text) {
  if (!text.empty() && !text.ends_with('.') && !text.ends_with('!') && !text.ends_with('?')) text.push_back('.');
  return text;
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
      if (journal_entry.outcome) entry.detail = as_sentence(*journal_entry.outcome);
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

// A change still to run, whose decision is looked up once the journal is let go (the reviews are
// never read inside it): its place among the entries, its row's root and its intent.
struct StillToRun {
  size_t index = 0;
  std::string root;
  std::string intent;
};

struct JoinedRows {
  std::vector<OperationEntry> entries;
  std::vector<StillToRun> still_to_run;
};

std::expected<JoinedRows, std::string> join_journal(DesktopWorkspace& workspace, std::vector<ListedRow>& rows,
                                                    const RunsAhead& ahead) {
  auto journal = lock_workspace(workspace.journal);
  if (!journal) return std::unexpected(display_workspace_error(journal.error()));
  JoinedRows joined;
  joined.entries.reserve(rows.size());
  AppliedLater applied_later;
  for (ListedRow& listed : rows) {
    HistoryEntry& row = listed.row;
    auto journal_entry = desktop::load_operation(**journal, row.journal_id);
    if (!journal_entry) return std::unexpected(std::string(kJournalUnreadable));
    if (!*journal_entry) continue;
    **journal_entry = as_released_if_kept(workspace, std::move(**journal_entry));
    // A change that never ran and never will is not waiting for anything: it is left out, and
    // its decision stays in the review to be applied again.
    if (never_ran(**journal_entry) && ahead.given_up(listed)) continue;
    // Nor is one whose photo a later change has since moved: the History lists the photo's change once.
    std::optional<PhotoKey> photo = photo_of(row, **journal_entry);
    if (applied_later.supersedes(photo, **journal_entry)) continue;
    applied_later.note(std::move(photo), **journal_entry);
    if (change_still_to_run(**journal_entry) && !ahead.may_be_running(listed)) {
      joined.still_to_run.push_back(StillToRun{joined.entries.size(), row.root, (*journal_entry)->intent});
    }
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
    // have passed. Only through a folder in place: a look through one whose drive is away would
    // find nothing.
    const OperationState state = (*journal_entry)->state;
    entry.can_reconcile = (state == OperationState::InFlight || state == OperationState::NeedsAttention) &&
                          open.has_value() && desktop::check_folder_in_place(open->folder).has_value();
    entry.created_at = row.created_at;
    entry.completed_at = row.completed_at;
    joined.entries.push_back(std::move(entry));
  }
  return joined;
}

}  // namespace

std::expected<std::vector<OperationEntry>, std::string> list_operation_history(DesktopWorkspace& workspace) {
  std::vector<ListedRow> rows;
  {
    auto history = lock_history(workspace.history);
    if (!history) return std::unexpected(display_history_store_error(history.error()));
    auto read = newest_rows(**history);
    if (!read) return std::unexpected(display_history_store_error(HistoryStoreError::NotRead));
    rows = std::move(*read);
  }
  const RunsAhead ahead = runs_ahead(workspace);
  auto joined = BRISVALE_TRY(join_journal(workspace, rows, ahead));
  // Nor is a change still to run whose photo's decision has left the review (discarded, from the
  // desktop or the phone): nothing will take it up.
  DecidedPhotos decided(workspace);
  std::vector<bool> left_out(joined.entries.size(), false);
  for (const StillToRun& change : joined.still_to_run) {
    left_out[change.index] = !decided.decided(change.root, change.intent);
  }
  std::vector<OperationEntry> entries;
  entries.reserve(joined.entries.size());
  for (size_t i = 0; i < joined.entries.size(); ++i) {
    if (!left_out[i]) entries.push_back(std::move(joined.entries[i]));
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
