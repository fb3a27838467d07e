/*
 * Keeps, for each change, the file names that the move or its undo makes, along with the identity
 * of the empty placeholder file reserved under a name. Names are recorded first; a placeholder can
 * be added only to a name already stored. Calls for a running change must hold its claim, while
 * calls for an undo need the change to be applied, and both check this in the same transaction as
 * their write. The load calls return the names of one operation or one root folder, and the forget
 * calls delete them without looking at the operation's state.
 */
#include "desktop/journal/journal_names.h"

#include <sqlite3.h>

#include <bit>
#include <chrono>

#include "desktop/journal/journal_rows.h"
#include "platform/try.h"

namespace brisvale::desktop {

namespace {

using journal_rows::execute;
using platform::Database;

// The text is part of the key under which a name is stored, and parse_kind must read back exactly
// what this writes. A further kind would be stored as "trash" unless both functions learn it.
std::string_view kind_text(ChangeNameKind kind) {
  return kind == ChangeNameKind::Destination ? "destination" : "trash";
}

std::optional<ChangeNameKind> parse_kind(std::string_view text) {
  if (text == "trash") return ChangeNameKind::TrashName;
  if (text == "destination") return ChangeNameKind::Destination;
  return std::nullopt;
}

// A stored row that this build cannot read.
JournalError corrupt(const char* what) {
  return journal_error_from_sqlite(platform::SqliteError{SQLITE_CORRUPT, what});
}

bool within(std::string_view text) { return !text.empty() && text.size() <= kMaxJournalTextBytes; }

// The row must be in flight under the claim's token, inside the caller's transaction.
JournalResult<void> check_claim_held(Database& db, const OperationClaim& claim) {
  auto entry = BRISVALE_TRY(load_operation(db, claim.entry.id));
  if (!entry) return std::unexpected(JournalError::of(JournalErrorKind::UnknownOperation));
  const auto token = BRISVALE_TRY(journal_rows::stored_claim_token(db, claim.entry.id));
  // A null stored token compares unequal to any claim token. A claim from reopen_parked_operation
  // is refused too, because its row is still in needs_attention.
  if (entry->state != OperationState::InFlight || token != claim.token) {
    return std::unexpected(JournalError::of(JournalErrorKind::InvalidTransition));
  }
  return {};
}

// An applied change, whose undo records the names its move back makes.
JournalResult<void> check_applied(Database& db, std::string_view id) {
  auto entry = BRISVALE_TRY(load_operation(db, id));
  if (!entry) return std::unexpected(JournalError::of(JournalErrorKind::UnknownOperation));
  // The undo calls carry no token, so the applied state is the only condition checked.
  if (entry->state != OperationState::Applied) {
    return std::unexpected(JournalError::of(JournalErrorKind::InvalidTransition));
  }
  return {};
}

// A name's place may be empty: an undo's name right in the folder.
bool names_within(std::string_view root, std::span<const ChangeName> names) {
  if (!within(root)) return false;
  // An empty list passes, and recording it then writes no names.
  for (const ChangeName& name : names) {
    if (name.place.size() > kMaxJournalTextBytes || !within(name.name) || !within(name.location)) return false;
  }
  return true;
}

// The value is stored and can be read after a restart, where a steady clock's reading would mean
// nothing; hence the system clock, which can jump when it is set.
int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A name recorded again (a retry of the same move, or of its undo) keeps the identity of the empty
// file an earlier try reserved under it: that file may still be there, and only the identity tells
// it from somebody else's. Where no identity was recorded, the earlier try may have stopped right
// after it made the empty file, which only the time that try began dates: that time is kept too.
JournalResult<void> insert_names(Database& db, std::string_view id, std::string_view root,
                                 std::span<const ChangeName> names) {
  const int64_t now = wall_clock_ns();
  for (const ChangeName& name : names) {
    // In the conflict branch, unqualified column names mean the stored row and excluded means the
    // new values. A name first recorded at 1000 and again at 5000 keeps 1000 while it has no
    // placeholder; with one it takes 5000, and the placeholder columns stay because the update
    // does not touch them. A stored null time is replaced as well.
    BRISVALE_TRY(execute(db,
                         "INSERT INTO operation_names_v1(operation_id,root,kind,place,name,location,reserve_began_ns) "
                         "VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(operation_id,kind,place,name) DO UPDATE SET "
                         "root=excluded.root,location=excluded.location,reserve_began_ns=CASE WHEN "
                         "placeholder_inode IS NULL AND reserve_began_ns IS NOT NULL THEN reserve_began_ns "
                         "ELSE excluded.reserve_began_ns END",
                         id, root, kind_text(name.kind), name.place, name.name, name.location, now));
  }
  return {};
}

JournalResult<void> set_placeholder(Database& db, std::string_view id, const ChangeName& name,
                                    PlaceholderIdentity placeholder) {
  // SQLite integers are signed, so the 64-bit inode is stored by its bit pattern and read_name
  // turns it back: the largest value, 2^64-1, is stored as -1.
  const int64_t changed =
      BRISVALE_TRY(execute(db,
                           "UPDATE operation_names_v1 SET placeholder_device=NULL,placeholder_inode=?5,"
                           "placeholder_modified_s=?6,placeholder_modified_ns=?7 "
                           "WHERE operation_id=?1 AND kind=?2 AND place=?3 AND name=?4",
                           id, kind_text(name.kind), name.place, name.name,
                           std::bit_cast<int64_t>(placeholder.inode), placeholder.modified_seconds,
                           static_cast<int64_t>(placeholder.modified_nanoseconds)));
  // No changed row means the name was not recorded for this operation under the same kind, place
  // and name.
  if (changed != 1) return std::unexpected(JournalError::of(JournalErrorKind::InvalidTransition));
  return {};
}

// The columns a name is read from, starting at `first`.
JournalResult<ChangeName> read_name(const platform::Statement& row, int first) {
  const auto kind = parse_kind(row.column_text(first));
  if (!kind) {
    return std::unexpected(corrupt("unknown change name kind"));
  }
  // The offsets from first follow the order in kNameColumns: 0 to 3 are the kind and the texts, 4
  // to 6 the placeholder and 7 the start time. Reordering that list means changing them here.
  ChangeName name{*kind, row.column_text(first + 1), row.column_text(first + 2), row.column_text(first + 3), {}};
  bool reserved = true;
  // The identity counts only when all three columns are set; a partly filled one is read as no
  // placeholder.
  for (int column = first + 4; column <= first + 6; ++column) reserved = reserved && !row.column_is_null(column);
  if (reserved) {
    name.placeholder = PlaceholderIdentity{std::bit_cast<uint64_t>(row.column_int64(first + 4)),
                                           row.column_int64(first + 5),
                                           static_cast<uint32_t>(row.column_int64(first + 6))};
  }
  if (!row.column_is_null(first + 7)) name.reserve_began_ns = row.column_int64(first + 7);
  return name;
}

// placeholder_device, which an earlier build wrote, is not read: a drive gets another device
// number each time it is mounted.
constexpr std::string_view kNameColumns =
    "n.kind,n.place,n.name,n.location,n.placeholder_inode,n.placeholder_modified_s,n.placeholder_modified_ns,"
    "n.reserve_began_ns";

}  // namespace

JournalResult<void> record_change_names(Database& db, const OperationClaim& claim, std::string_view root,
                                        std::span<const ChangeName> names) {
  if (!names_within(root, names)) return std::unexpected(JournalError::of(JournalErrorKind::InvalidInput));
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  // Checking inside the transaction keeps another connection from reclaiming the row between the
  // check and the insert.
  BRISVALE_TRY(check_claim_held(db, claim));
  BRISVALE_TRY(insert_names(db, claim.entry.id, root, names));
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return {};
}

JournalResult<void> record_undo_names(Database& db, std::string_view id, std::string_view root,
                                      std::span<const ChangeName> names) {
  if (!names_within(root, names)) return std::unexpected(JournalError::of(JournalErrorKind::InvalidInput));
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  BRISVALE_TRY(check_applied(db, id));
  BRISVALE_TRY(insert_names(db, id, root, names));
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return {};
}

JournalResult<void> record_undo_placeholder(Database& db, std::string_view id, const ChangeName& name,
                                            PlaceholderIdentity placeholder) {
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  BRISVALE_TRY(check_applied(db, id));
  BRISVALE_TRY(set_placeholder(db, id, name, placeholder));
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return {};
}

JournalResult<void> record_reserved_placeholder(Database& db, const OperationClaim& claim, const ChangeName& name,
                                                PlaceholderIdentity placeholder) {
  auto transaction = BRISVALE_TRY_MAP(db.begin_immediate(), journal_error_from_sqlite);
  BRISVALE_TRY(check_claim_held(db, claim));
  BRISVALE_TRY(set_placeholder(db, claim.entry.id, name, placeholder));
  BRISVALE_TRY_MAP(transaction.commit(), journal_error_from_sqlite);
  return {};
}

JournalResult<std::vector<ChangeName>> load_change_names(Database& db, std::string_view id) {
  // An upsert keeps the rowid, so a name recorded again stays at its original place in this order.
  auto statement = BRISVALE_TRY_MAP(
      db.prepare("SELECT " + std::string(kNameColumns) +
                 " FROM operation_names_v1 n WHERE n.operation_id=?1 ORDER BY n.rowid"),
      journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.bind_all(id), journal_error_from_sqlite);
  std::vector<ChangeName> names;
  while (BRISVALE_TRY_MAP(statement.step(), journal_error_from_sqlite)) {
    names.push_back(BRISVALE_TRY(read_name(statement, 0)));
  }
  return names;
}

JournalResult<std::vector<NamedChange>> load_folder_change_names(Database& db, std::string_view root) {
  // Four columns come before the shared ones, hence read_name starts at 4 below. The result has
  // one item per name, so an operation with three names appears three times with the same state,
  // intent and outcome.
  auto statement = BRISVALE_TRY_MAP(
      db.prepare("SELECT n.operation_id,o.state,o.intent,o.outcome," + std::string(kNameColumns) +
                 " FROM operation_names_v1 n JOIN operations_v1 o ON o.id=n.operation_id WHERE n.root=?1 "
                 "ORDER BY n.rowid"),
      journal_error_from_sqlite);
  BRISVALE_TRY_MAP(statement.bind_all(root), journal_error_from_sqlite);
  std::vector<NamedChange> names;
  while (BRISVALE_TRY_MAP(statement.step(), journal_error_from_sqlite)) {
    const auto state = parse_operation_state(statement.column_text(1));
    // One unreadable row fails the whole call instead of being skipped, so a caller cannot take a
    // shortened list for a complete one.
    if (!state) {
      return std::unexpected(corrupt("unknown operation state"));
    }
    std::optional<std::string> outcome;
    if (!statement.column_is_null(3)) outcome = statement.column_text(3);
    names.push_back(NamedChange{statement.column_text(0), *state, statement.column_text(2), std::move(outcome),
                                BRISVALE_TRY(read_name(statement, 4))});
  }
  return names;
}

JournalResult<void> forget_change_name(Database& db, std::string_view id, const ChangeName& name) {
  // The location is not part of the match. Deleting nothing also counts as success, so the call
  // can be repeated.
  BRISVALE_TRY(execute(db, "DELETE FROM operation_names_v1 WHERE operation_id=?1 AND kind=?2 AND place=?3 AND name=?4",
                       id, kind_text(name.kind), name.place, name.name));
  return {};
}

JournalResult<void> forget_change_names_at(Database& db, std::string_view id, ChangeNameKind kind,
                                           std::string_view location) {
  // Matching by location instead of place and name can remove several rows at once.
  BRISVALE_TRY(execute(db, "DELETE FROM operation_names_v1 WHERE operation_id=?1 AND kind=?2 AND location=?3", id,
                       kind_text(kind), location));
  return {};
}

}  // namespace brisvale::desktop
