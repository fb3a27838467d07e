/*
 * Moves planned changes through their states in SQLite and reads them back for callers. A row
 * enters through record_intent, becomes claimable in approve_batch, and claim_operation hands out
 * the token that complete_operation, release_operation or park_operation must present later.
 * reclaim_operation and reopen_parked_operation issue a fresh token for a row left in flight or
 * parked. The multi-step writers read and update within one immediate transaction, so their checks
 * still hold when the update runs; release and park put the same checks into the WHERE clause of a
 * single update. SQLite failures and refused steps both come back as JournalError values.
 */
#include "desktop/journal/journal.h"

#include <sqlite3.h>

#include "desktop/hash/blake3_hasher.h"
#include "desktop/journal/journal_rows.h"
#include "platform/bytes.h"
#include "platform/try.h"
#include "platform/utf8.h"

namespace brisvale::desktop {

namespace {

using platform::Database;
using platform::SqliteError;
using journal_rows::execute;
using journal_rows::stored_claim_token;

JournalError invalid_input() { return JournalError::of(JournalErrorKind::InvalidInput); }
JournalError invalid_transition() { return JournalError::of(JournalErrorKind::InvalidTransition); }
JournalError unknown_operation() { return JournalError::of(JournalErrorKind::UnknownOperation); }

// The bound is inclusive and counts bytes, not characters: with a limit of 256, sizes 1 to 256
// pass, while 0 and 257 are refused.
bool within(std::string_view text, size_t max_bytes) { return !text.empty() && text.size() <= max_bytes; }

// The row the statement stands on, selected as id, intent, digest, state, outcome.
JournalResult<JournalEntry> read_entry(platform::Statement& statement) {
  const std::string state_text = statement.column_text(3);
  const auto state = parse_operation_state(state_text);
  // A state text that no enumerator spells becomes a corrupt-database error; a default state would
  // let a later call act on a row it cannot interpret.
  if (!state) {
    return std::unexpected(
        journal_error_from_sqlite(SqliteError{SQLITE_CORRUPT, "unknown operation state '" + state_text + "'"}));
  }
  // The column numbers follow the select lists in load_operation and unsettled_operations, so a
  // change to either list must be made here too.
  JournalEntry entry{statement.column_text(0), statement.column_text(1), statement.column_text(2), *state, {}};
  if (!statement.column_is_null(4)) entry.outcome = statement.column_text(4);
  return entry;
}

// The row must exist; one that vanished inside a transaction is reported as unknown.
JournalResult<JournalEntry> load_existing(Database& db, std::string_view id) {
  auto entry = BRISVALE_TRY(load_operation(db, id));
  if (!entry) return std::unexpected(unknown_operation());
  return std::move(*entry);
}

// SQLite itself draws the token: 32 random bytes, written as 64 lower-case hexadecimal digits.
// Each claim, reclaim or reopening asks for a new one, so a token from an earlier claim no longer
// matches the row.
JournalResult<std::string> new_claim_token(Database& db) {
  auto statement = BRISVALE_TRY_MAP(db.prepare("SELECT lower(hex(randomblob(32)))"), journal_error_from_sqlite);
  const bool row = BRISVALE_TRY_MAP(statement.step(), journal_error_from_sqlite);
  if (!row) return std::unexpected(journal_error_from_sqlite(SqliteError{SQLITE_ERROR, "no claim token was produced"}));
  return statement.column_text(0);
}

// A claim is finished from the state it was taken in: in flight (claimed or reclaimed), or
// needing attention (a parked row reopened, which stays parked until its new decision is written).
bool finishable(const OperationClaim& claim) {
  return claim.entry.state == OperationState::InFlight || claim.entry.state == OperationState::NeedsAttention;
}

// Release and park: one conditional update outside an explicit transaction; it changes exactly
// the row that is still in the claim's state under the caller's token, or nothing.
JournalResult<void> finish_without_applying(Database& db, std::string_view sql, const OperationClaim& claim,
                                            std::string_view outcome) {
  if (!within(outcome, kMaxJournalTextBytes)) return std::unexpected(invalid_input());
  if (!finishable(claim)) return std::unexpected(invalid_transition());
  // Both statements passed in must number their parameters alike: ?1 the id, ?2 the outcome, ?3
  // the token and ?4 the state the claim was taken in.
  const int64_t changed = BRISVALE_TRY(
      execute(db, sql, claim.entry.id, outcome, claim.token, operation_state_text(claim.entry.state)));
  // Zero changed rows covers a missing id, a replaced token and a row that has since moved to
  // another state. All are reported as an invalid transition, because the single update cannot
  // tell them apart.
  if (changed != 1) return std::unexpected(invalid_transition());
  return {};
}

}  // namespace

namespace journal_rows {

// Two kinds of absence are kept apart: no such row is an UnknownOperation error, while a row whose
// token is null, as release_operation leaves it, succeeds with an empty optional.
JournalResult<std::optional<std::string>> stored_claim_token(Database& db, std::string_view id) {
  auto statement =
      BRISVALE_TRY_MAP(db.prepare("SELECT claim_token FROM operations_v1 WHERE id=?1"), journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.bind_all(id), journal_error_from_sqlite);
  const bool row = BRISVALE_TRY_MAP(statement.step(), journal_error_from_sqlite);
  if (!row) return std::unexpected(unknown_operation());
  if (statement.column_is_null(0)) return std::optional<std::string>{};
  return std::optional<std::string>(statement.column_text(0));
}

}  // namespace journal_rows

// These spellings are stored in the state column and also written as literals in the SQL of this
// file, so changing one here means changing those statements and the rows already stored.
std::string_view operation_state_text(OperationState state) {
  switch (state) {
    case OperationState::Pending: return "pending";
    case OperationState::Approved: return "approved";
    case OperationState::InFlight: return "in_flight";
    case OperationState::Applied: return "applied";
    case OperationState::NeedsAttention: return "needs_attention";
  }
  return "pending";
}

std::optional<OperationState> parse_operation_state(std::string_view text) {
  // Comparing against operation_state_text keeps both directions in step. A new state must be
  // added to this list as well, or its rows read as corrupt.
  for (auto state : {OperationState::Pending, OperationState::Approved, OperationState::InFlight,
                     OperationState::Applied, OperationState::NeedsAttention}) {
    if (operation_state_text(state) == text) return state;
  }
  return std::nullopt;
}

// record_intent compares this digest with the stored one, so a different hash or text form would
// make existing rows look like reused ids.
std::string intent_digest(std::string_view intent) {
  const Blake3Hash hash = blake3_hash(intent);
  return platform::hex_lower(hash);
}

JournalResult<std::optional<JournalEntry>> load_operation(Database& db, std::string_view id) {
  auto statement = BRISVALE_TRY_MAP(db.prepare("SELECT id,intent,digest,state,outcome FROM operations_v1 WHERE id=?1"),
                                    journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.bind_all(id), journal_error_from_sqlite);
  const bool row = BRISVALE_TRY_MAP(statement.step(), journal_error_from_sqlite);
  // No row is a normal result here; load_existing is the variant that turns it into an error.
  if (!row) return std::optional<JournalEntry>{};
  return std::optional<JournalEntry>(BRISVALE_TRY(read_entry(statement)));
}

JournalResult<std::vector<JournalEntry>> unsettled_operations(Database& db, std::string_view id_prefix) {
  // An empty prefix would equal the zero-length start of each id and so select every unsettled
  // row.
  if (id_prefix.empty()) return std::unexpected(invalid_input());
  // substr compares the prefix literally, where LIKE would read % and _ as wildcards: the prefix
  // "a_" selects "a_1" but not "ab1".
  auto statement = BRISVALE_TRY_MAP(
      db.prepare("SELECT id,intent,digest,state,outcome FROM operations_v1 "
                 "WHERE state IN ('in_flight','needs_attention') AND substr(id,1,length(?1))=?1 ORDER BY id"),
      journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.bind_all(id_prefix), journal_error_from_sqlite);
  std::vector<JournalEntry> entries;
  while (BRISVALE_TRY_MAP(statement.step(), journal_error_from_sqlite)) {
    entries.push_back(BRISVALE_TRY(read_entry(statement)));
  }
  return entries;
}

JournalResult<JournalEntry> record_intent(Database& db, std::string_view id, std::string_view intent) {
  if (!within(id, kMaxJournalIdBytes) || !within(intent, kMaxJournalTextBytes)) {
    return std::unexpected(invalid_input());
  }
  const std::string digest = intent_digest(intent);
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  // The insert does nothing when the id exists, and the read-back below then yields the older row.
  // A retry with the same id and intent therefore returns the stored row, even if it has been
  // applied since, without resetting its state.
  BRISVALE_TRY(execute(db,
                       "INSERT INTO operations_v1(id,intent,digest,state) VALUES(?1,?2,?3,'pending') "
                       "ON CONFLICT(id) DO NOTHING",
                       id, intent, digest));
  auto stored = BRISVALE_TRY(load_existing(db, id));
  // Comparing the digest too refuses a row whose stored digest does not belong to its intent.
  if (stored.intent != intent || stored.digest != digest) {
    return std::unexpected(JournalError::of(JournalErrorKind::IdReusedWithDifferentIntent));
  }
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return stored;
}

JournalResult<void> approve_batch(Database& db, std::span<const ApprovalKey> keys) {
  if (keys.empty() || keys.size() > kMaxApprovalKeys) return std::unexpected(invalid_input());
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  // Each key is checked and updated in turn, and only the final commit makes the updates last: if
  // the third of five keys fails, the first two are rolled back with it.
  for (const auto& key : keys) {
    const auto entry = BRISVALE_TRY(load_existing(db, key.id));
    // The digest ties the approval to the exact intent text the key was made from, not just to the
    // id.
    if (entry.digest != key.digest) return std::unexpected(JournalError::of(JournalErrorKind::ApprovalMismatch));
    // An approved row passes again, so repeating a batch, or a key occurring twice in it,
    // succeeds. An in-flight, applied or parked row must not return to approved here, because it
    // could then be claimed a second time.
    if (entry.state != OperationState::Pending && entry.state != OperationState::Approved) {
      return std::unexpected(invalid_transition());
    }
    BRISVALE_TRY(execute(db, "UPDATE operations_v1 SET state='approved' WHERE id=?1", key.id));
  }
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return {};
}

JournalResult<ClaimOutcome> claim_operation(Database& db, std::string_view id) {
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  auto entry = BRISVALE_TRY(load_existing(db, id));
  // Only Approved leaves the switch. Pending is an error, while the applied, in-flight and parked
  // cases are ordinary answers that carry the row for the caller to inspect. Their commits merely
  // end the transaction, as nothing has been written.
  switch (entry.state) {
    case OperationState::Pending:
      return std::unexpected(invalid_transition());
    case OperationState::Applied:
      BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
      return AlreadyApplied{std::move(entry)};
    case OperationState::InFlight:
    case OperationState::NeedsAttention:
      BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
      return NotClaimable{std::move(entry)};
    case OperationState::Approved:
      break;
  }
  auto token = BRISVALE_TRY(new_claim_token(db));
  BRISVALE_TRY(execute(db, "UPDATE operations_v1 SET state='in_flight', claim_token=?2 WHERE id=?1", id, token));
  // The row is read again because entry still says Approved, and the finishing calls need the
  // claim to say InFlight. An outcome left by an earlier release is still in the row, as the
  // update does not clear it.
  auto claimed = BRISVALE_TRY(load_existing(db, id));
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return OperationClaim{std::move(claimed), std::move(token)};
}

JournalResult<void> complete_operation(Database& db, const OperationClaim& claim, std::string_view outcome) {
  if (!within(outcome, kMaxJournalTextBytes)) return std::unexpected(invalid_input());
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  const auto entry = BRISVALE_TRY(load_existing(db, claim.entry.id));
  // The token is checked first, so even a repeated completion needs the token that applied it.
  const auto token = BRISVALE_TRY(stored_claim_token(db, claim.entry.id));
  if (!token || *token != claim.token) return std::unexpected(invalid_transition());
  // The row must still be in the state the claim was taken in. After a park the token is unchanged
  // but the state is not, so an in-flight claim cannot complete a parked row; that takes a claim
  // from reopen_parked_operation.
  if (entry.state == claim.entry.state && finishable(claim)) {
    BRISVALE_TRY(execute(db, "UPDATE operations_v1 SET state='applied', outcome=?2 WHERE id=?1", claim.entry.id,
                         outcome));
  } else if (entry.state != OperationState::Applied || entry.outcome != outcome) {
    return std::unexpected(invalid_transition());
  }
  // An already applied row with the same outcome arrives here without a write, so a caller that
  // never learned the result of its first call can repeat it. This works because the update above
  // leaves the token in the applied row.
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return {};
}

// Clearing the token ends the claim, so a second release with the same claim matches no row. The
// row can be claimed again without a new approval.
JournalResult<void> release_operation(Database& db, const OperationClaim& claim, std::string_view outcome) {
  return finish_without_applying(db,
                                 "UPDATE operations_v1 SET state='approved', claim_token=NULL, outcome=?2 "
                                 "WHERE id=?1 AND state=?4 AND claim_token=?3",
                                 claim, outcome);
}

// The token stays but the state moves, so a claim taken in flight matches no row after this. For a
// claim from reopen_parked_operation the state is the same before and after, so it can park again
// and replace the outcome text.
JournalResult<void> park_operation(Database& db, const OperationClaim& claim, std::string_view outcome) {
  return finish_without_applying(db,
                                 "UPDATE operations_v1 SET state='needs_attention', outcome=?2 "
                                 "WHERE id=?1 AND state=?4 AND claim_token=?3",
                                 claim, outcome);
}

JournalResult<std::optional<OperationClaim>> reclaim_operation(Database& db, std::string_view id) {
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  auto entry = BRISVALE_TRY(load_existing(db, id));
  if (entry.state != OperationState::InFlight) return std::optional<OperationClaim>{};  // rolled back
  auto token = BRISVALE_TRY(new_claim_token(db));
  // Only the token changes, and JournalEntry does not hold it, so the entry read above still
  // describes the row and needs no reloading.
  BRISVALE_TRY(execute(db, "UPDATE operations_v1 SET claim_token=?2 WHERE id=?1 AND state='in_flight'", id, token));
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return std::optional<OperationClaim>(OperationClaim{std::move(entry), std::move(token)});
}

JournalResult<std::optional<OperationClaim>> reopen_parked_operation(Database& db, std::string_view id) {
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  const auto parked = BRISVALE_TRY(load_existing(db, id));
  if (parked.state != OperationState::NeedsAttention) return std::optional<OperationClaim>{};  // rolled back
  auto token = BRISVALE_TRY(new_claim_token(db));
  // The state is left at needs_attention, and parked carries that state into the claim, where the
  // finishing calls compare it with the row.
  BRISVALE_TRY(execute(db, "UPDATE operations_v1 SET claim_token=?2 WHERE id=?1", id, token));
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return std::optional<OperationClaim>(OperationClaim{parked, std::move(token)});
}

JournalResult<std::vector<std::string>> applied_outcomes_with(Database& db, std::string_view except_id,
                                                              std::string_view needle) {
  // An empty needle is found in every text, so it would select all the other applied rows.
  if (needle.empty()) return std::unexpected(invalid_input());
  auto statement = BRISVALE_TRY_MAP(
      db.prepare("SELECT outcome FROM operations_v1 WHERE state='applied' AND id<>?1 AND instr(outcome, ?2) > 0"),
      journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.bind_all(except_id, needle), journal_error_from_sqlite);
  std::vector<std::string> outcomes;
  while (BRISVALE_TRY_MAP(statement.step(), journal_error_from_sqlite)) outcomes.push_back(statement.column_text(0));
  return outcomes;
}

JournalResult<std::vector<std::string>> applied_ids_with_intent(Database& db, std::string_view except_id,
                                                                std::string_view needle) {
  if (needle.empty()) return std::unexpected(invalid_input());
  auto statement = BRISVALE_TRY_MAP(
      db.prepare("SELECT id FROM operations_v1 WHERE state='applied' AND id<>?1 AND instr(intent, ?2) > 0"),
      journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.bind_all(except_id, needle), journal_error_from_sqlite);
  std::vector<std::string> ids;
  while (BRISVALE_TRY_MAP(statement.step(), journal_error_from_sqlite)) ids.push_back(statement.column_text(0));
  return ids;
}

JournalResult<void> record_undo_receipt(Database& db, std::string_view request_id, std::string_view journal_id,
                                        std::string_view receipt) {
  // journal_id needs no length check, because load_existing must find it as the id of a stored
  // row.
  if (!within(request_id, kMaxUndoRequestIdBytes) || !within(receipt, kMaxJournalTextBytes)) {
    return std::unexpected(invalid_input());
  }
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  const auto entry = BRISVALE_TRY(load_existing(db, journal_id));
  if (entry.state != OperationState::Applied) return std::unexpected(invalid_transition());
  // Without a conflict target, any uniqueness conflict turns the insert into a no-op. Zero
  // inserted rows therefore means an existing receipt stands in the way; it is not overwritten,
  // and find_undo_receipt can read it.
  const int64_t inserted = BRISVALE_TRY(execute(
      db, "INSERT INTO undo_receipts_v1(operation_id,request_id,receipt) VALUES(?1,?2,?3) ON CONFLICT DO NOTHING",
      journal_id, request_id, receipt));
  if (inserted != 1) return std::unexpected(invalid_transition());
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return {};
}

JournalResult<std::optional<UndoReceipt>> find_undo_receipt(Database& db, std::string_view request_id,
                                                            std::string_view journal_id) {
  auto statement = BRISVALE_TRY_MAP(
      db.prepare("SELECT operation_id,request_id,receipt FROM undo_receipts_v1 WHERE request_id=?1 OR operation_id=?2"),
      journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.bind_all(request_id, journal_id), journal_error_from_sqlite);
  const bool row = BRISVALE_TRY_MAP(statement.step(), journal_error_from_sqlite);
  // An empty result means that neither id has a receipt. The two ids can also match different
  // rows: if request r1 belongs to operation A, asking for r1 and operation B can return A's
  // receipt.
  if (!row) return std::optional<UndoReceipt>{};
  return std::optional<UndoReceipt>(
      UndoReceipt{statement.column_text(0), statement.column_text(1), statement.column_text(2)});
}

ApprovalKey approval_key(const JournalEntry& entry) { return ApprovalKey{entry.id, entry.digest}; }

}  // namespace brisvale::desktop
