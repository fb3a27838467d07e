// The folder memory's schema, sentences, lock and statements.
#include "app/store/folder_memory_store.h"

#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "app/store/schema_setup.h"
#include "app/store/statements.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

using platform::Database;
using platform::SchemaIdentity;
using platform::SqliteResult;

// The base tables of a new file. Their primary keys are the conflict targets of the upserts
// further down, so a folder has at most one session row and an image at most one pending decision
// per folder.
constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS granted_folders("
    "path TEXT PRIMARY KEY NOT NULL,"
    "granted_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sessions("
    "folder_id TEXT PRIMARY KEY NOT NULL,"
    "revision INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS pending("
    "folder_id TEXT NOT NULL,"
    "image_id TEXT NOT NULL,"
    "decision TEXT NOT NULL,"
    "PRIMARY KEY(folder_id,image_id));";

// Where each folder lay when it was last opened, the decisions kept aside and the keys of decided
// photos. Added beside the first three tables without a version step: a file of the first version
// gets them on its next opening, and its folders get their place when they are next opened.
constexpr const char* kCreatePlaces =
    "CREATE TABLE IF NOT EXISTS folder_places("
    "folder_id TEXT PRIMARY KEY NOT NULL,"
    "volume TEXT NOT NULL,"
    "path TEXT NOT NULL);"
    // The decisions kept aside, added the same way: a build that does not know the table leaves
    // it alone and sees only the pending decisions.
    "CREATE TABLE IF NOT EXISTS kept_aside("
    "folder_id TEXT NOT NULL,"
    "image_id TEXT NOT NULL,"
    "revision TEXT NOT NULL,"
    "decision TEXT NOT NULL,"
    "PRIMARY KEY(folder_id,image_id,revision));"
    // The keys of the decided photos, the same way again: a build that does not know the table
    // leaves it alone, and a key whose decision it dropped tells no more than a file's revision.
    "CREATE TABLE IF NOT EXISTS verified_photos("
    "folder_id TEXT NOT NULL,"
    "image_id TEXT NOT NULL,"
    "revision TEXT NOT NULL,"
    "size INTEGER NOT NULL,"
    "modified_ns INTEGER NOT NULL,"
    "changed_ns INTEGER NOT NULL,"
    "inode INTEGER NOT NULL,"
    "PRIMARY KEY(folder_id,image_id,revision));";

// Chooses by the identity stored in the file: an unmarked file gets all tables and the identity, a
// file with exactly this version and application id gets the later tables if they are absent, and
// anything else is refused without a write.
SqliteResult<SchemaVerdict> decide_folder_memory_schema(Database& db, SchemaIdentity identity) {
  // SQLite reports zero for both numbers in a file where nobody has set them, which includes a
  // newly created one.
  if (identity.user_version == 0 && identity.application_id == 0) {
    auto created = db.exec(kCreateTables);
    if (created) created = db.exec(kCreatePlaces);
    if (created) {
      // Written only after both table scripts succeed, so a failed creation does not go on to mark
      // the file as ready.
      created = platform::write_schema_identity(db, {kFolderMemoryUserVersion, kFolderMemoryApplicationId});
    }
    if (!created) return std::unexpected(created.error());
    return SchemaVerdict::Ready;
  }
  if (identity.user_version == kFolderMemoryUserVersion && identity.application_id == kFolderMemoryApplicationId) {
    // Each statement in this script uses IF NOT EXISTS, so repeating it on every opening leaves
    // existing tables and rows alone.
    BRISVALE_TRY(db.exec(kCreatePlaces));
    return SchemaVerdict::Ready;
  }
  return SchemaVerdict::Refused;
}

// Clamps instead of wrapping, since SQLite integers are signed 64-bit: 2^63 is stored as 2^63 - 1,
// not as a negative number. Smaller revisions are stored unchanged.
int64_t stored_revision(uint64_t revision) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(revision > kMax ? kMax : revision);
}

// Runs the same statement once per parameter list, resetting it in between.
template <typename Items, typename Bind>
SqliteResult<void> run_each(Database& db, std::string_view sql, const Items& items, Bind&& bind) {
  // An empty list succeeds without preparing the statement.
  if (items.empty()) return {};
  auto statement = BRISVALE_TRY(db.prepare(sql));
  for (const auto& item : items) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the bind.
    statement.reset();
    BRISVALE_TRY(bind(statement, item));
    BRISVALE_TRY(statement.run());
  }
  return {};
}

// A second decision for the same image replaces the first rather than failing on the primary key.
constexpr const char* kUpsertPending =
    "INSERT INTO pending(folder_id,image_id,decision) VALUES(?1,?2,?3) "
    "ON CONFLICT(folder_id,image_id) DO UPDATE SET decision=excluded.decision";
// The revision is part of the key, so one image can have a decision kept aside for each of several
// revisions, and only the same revision is overwritten.
constexpr const char* kUpsertAside =
    "INSERT INTO kept_aside(folder_id,image_id,revision,decision) VALUES(?1,?2,?3,?4) "
    "ON CONFLICT(folder_id,image_id,revision) DO UPDATE SET decision=excluded.decision";
// Removes the decision of one revision only; those kept aside for the image's other revisions
// stay.
constexpr const char* kDeleteAside = "DELETE FROM kept_aside WHERE folder_id=?1 AND image_id=?2 AND revision=?3";
// A key written again for the same image and revision takes over all four file attributes, so old
// and new values never mix.
constexpr const char* kUpsertVerified =
    "INSERT INTO verified_photos(folder_id,image_id,revision,size,modified_ns,changed_ns,inode) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(folder_id,image_id,revision) DO UPDATE SET "
    "size=excluded.size,modified_ns=excluded.modified_ns,changed_ns=excluded.changed_ns,inode=excluded.inode";
// The keys of an image that lost its decision: no pending one, and no kept-aside one at the key's
// revision.
constexpr const char* kDeleteImageKeys =
    "DELETE FROM verified_photos WHERE folder_id=?1 AND image_id=?2 "
    "AND NOT EXISTS(SELECT 1 FROM pending WHERE folder_id=?1 AND image_id=?2) "
    "AND NOT EXISTS(SELECT 1 FROM kept_aside WHERE folder_id=?1 AND image_id=?2 "
    "AND revision=verified_photos.revision)";
// The same for every image of the folder.
constexpr const char* kDeleteFolderKeys =
    "DELETE FROM verified_photos WHERE folder_id=?1 "
    "AND NOT EXISTS(SELECT 1 FROM pending WHERE folder_id=?1 AND image_id=verified_photos.image_id) "
    "AND NOT EXISTS(SELECT 1 FROM kept_aside WHERE folder_id=?1 AND image_id=verified_photos.image_id "
    "AND revision=verified_photos.revision)";

// SQLite integers are signed; sizes and inodes keep their bits.
int64_t as_stored(uint64_t value) { return static_cast<int64_t>(value); }
// Undoes as_stored: 2^63 is stored as the lowest negative 64-bit integer and comes back here as
// 2^63.
uint64_t as_unsigned(int64_t value) { return static_cast<uint64_t>(value); }

// Keeps one place per folder: recording a new one overwrites both the volume and the path.
constexpr const char* kUpsertPlace =
    "INSERT INTO folder_places(folder_id,volume,path) VALUES(?1,?2,?3) "
    "ON CONFLICT(folder_id) DO UPDATE SET volume=excluded.volume,path=excluded.path";

// Applies one session change in a single transaction. The order of the steps decides the outcome
// when an image occurs in several lists: removals come before additions, and the verified keys are
// cleaned up after all decisions are written. A failing step returns before the commit.
SqliteResult<void> write_session(Database& db, const ReviewSessionWrite& change) {
  auto transaction = BRISVALE_TRY(db.begin_deferred());
  BRISVALE_TRY(run_statement(db,
                             "INSERT INTO sessions(folder_id,revision) VALUES(?1,?2) "
                             "ON CONFLICT(folder_id) DO UPDATE SET revision=excluded.revision",
                             change.folder_id, stored_revision(change.revision)));
  // Clearing comes before any row is written, so the upserts below survive it and together replace
  // the folder's former pending set.
  if (change.clear_pending == ClearPending::Yes) {
    BRISVALE_TRY(run_statement(db, "DELETE FROM pending WHERE folder_id=?1", change.folder_id));
  }
  // Runs before the upserts, so an image that is in both lists ends up pending with its new
  // decision.
  BRISVALE_TRY(run_each(db, "DELETE FROM pending WHERE folder_id=?1 AND image_id=?2", change.removals,
                        [&](platform::Statement& statement, const std::string& image_id) {
                          return statement.bind_all(change.folder_id, image_id);
                        }));
  // The three binders pass different parts of the same row, because each statement numbers its
  // parameters from ?1 and takes only as many as it names.
  const auto bind_aside = [&](platform::Statement& statement, const AsideRow& row) {
    return statement.bind_all(change.folder_id, row.image_id, row.revision, row.decision);
  };
  const auto bind_image = [&](platform::Statement& statement, const AsideRow& row) {
    return statement.bind_all(change.folder_id, row.image_id);
  };
  const auto bind_key = [&](platform::Statement& statement, const AsideRow& row) {
    return statement.bind_all(change.folder_id, row.image_id, row.revision);
  };
  // Setting aside is a move: the image's pending decision is deleted, and the row's decision is
  // then stored under its revision.
  BRISVALE_TRY(run_each(db, "DELETE FROM pending WHERE folder_id=?1 AND image_id=?2", change.set_aside, bind_image));
  BRISVALE_TRY(run_each(db, kUpsertAside, change.set_aside, bind_aside));
  // Runs after the rows were set aside, so a revision named in both lists is not kept.
  BRISVALE_TRY(run_each(db, kDeleteAside, change.aside_removals, bind_key));
  // Bringing back is the reverse move: the row leaves kept_aside, and its decision becomes the
  // image's pending one, replacing any that is there.
  BRISVALE_TRY(run_each(db, kDeleteAside, change.brought_back, bind_key));
  BRISVALE_TRY(run_each(db, kUpsertPending, change.brought_back, [&](platform::Statement& statement, const AsideRow& row) {
    return statement.bind_all(change.folder_id, row.image_id, row.decision);
  }));
  // The last write to pending, so an explicit upsert wins over a decision brought back for the
  // same image.
  BRISVALE_TRY(run_each(db, kUpsertPending, change.upserts, [&](platform::Statement& statement, const PendingRow& row) {
    return statement.bind_all(change.folder_id, row.image_id, row.decision);
  }));
  // A photo's key goes with its decision.
  if (change.clear_pending == ClearPending::Yes) {
    // The key statements look for remaining decisions, so they must follow the changes above: an
    // image cleared and then upserted still has a pending row here and keeps its keys. Run
    // earlier, they would delete those keys.
    BRISVALE_TRY(run_statement(db, kDeleteFolderKeys, change.folder_id));
  }
  // Images brought back need no such pass, because they are pending again and a pending decision
  // protects all keys of its image.
  BRISVALE_TRY(run_each(db, kDeleteImageKeys, change.removals,
                        [&](platform::Statement& statement, const std::string& image_id) {
                          return statement.bind_all(change.folder_id, image_id);
                        }));
  // Binding only the image is enough, as the statement checks each key's own revision. If an image
  // had revisions A and B aside and A was removed, the key for A goes and the key for B stays,
  // provided nothing is pending.
  BRISVALE_TRY(run_each(db, kDeleteImageKeys, change.aside_removals, bind_image));
  // Part of the same transaction, so the recorded place and the decisions change together or not
  // at all.
  switch (change.place_write) {
    case PlaceWrite::Keep:
      break;
    case PlaceWrite::Record:
      BRISVALE_TRY(run_statement(db, kUpsertPlace, change.folder_id, change.place.volume, change.place.path));
      break;
    case PlaceWrite::Forget:
      BRISVALE_TRY(run_statement(db, "DELETE FROM folder_places WHERE folder_id=?1", change.folder_id));
      break;
  }
  return transaction.commit();
}

// Lists folders in the order they were granted; the path breaks ties, so equal times still give a
// stable order.
SqliteResult<std::vector<std::filesystem::path>> query_granted_folders(Database& db) {
  auto statement = BRISVALE_TRY(db.prepare("SELECT path FROM granted_folders ORDER BY granted_at, path"));
  std::vector<std::filesystem::path> paths;
  while (BRISVALE_TRY(statement.step())) paths.emplace_back(BRISVALE_TRY(statement.read_text(0)));
  return paths;
}

// A folder without pending decisions gives an empty list, not an error. The query sets no order,
// so callers must not rely on one.
SqliteResult<std::vector<PendingRow>> query_pending_rows(Database& db, const std::string& folder_id) {
  auto statement = BRISVALE_TRY(db.prepare("SELECT image_id,decision FROM pending WHERE folder_id=?1"));
  BRISVALE_TRY(statement.bind_all(folder_id));
  std::vector<PendingRow> rows;
  while (BRISVALE_TRY(statement.step())) {
    PendingRow row;
    row.image_id = BRISVALE_TRY(statement.read_text(0));
    row.decision = BRISVALE_TRY(statement.read_text(1));
    rows.push_back(std::move(row));
  }
  return rows;
}

// None means that there is no session row or that its revision is not an integer; a failed query
// is an error instead.
SqliteResult<std::optional<int64_t>> query_revision(Database& db, const std::string& folder_id) {
  auto statement = BRISVALE_TRY(db.prepare("SELECT revision FROM sessions WHERE folder_id=?1"));
  if (!BRISVALE_TRY(first_row(statement, folder_id))) return std::optional<int64_t>{};
  // SQLite's column types are only a preference, so an INTEGER column can hold text such as "abc".
  // Such a value counts as no revision instead of being converted to 0.
  if (statement.column_type(0) != platform::ColumnType::Integer) return std::optional<int64_t>{};
  return std::optional<int64_t>(statement.column_int64(0));
}

// An unrecorded place is an empty optional and a failed read is an error, so the two stay
// distinguishable.
SqliteResult<std::optional<platform::VolumePlace>> query_place(Database& db, const std::string& folder_id) {
  auto statement = BRISVALE_TRY(db.prepare("SELECT volume,path FROM folder_places WHERE folder_id=?1"));
  if (!BRISVALE_TRY(first_row(statement, folder_id))) return std::optional<platform::VolumePlace>{};
  platform::VolumePlace place;
  place.volume = BRISVALE_TRY(statement.read_text(0));
  place.path = BRISVALE_TRY(statement.read_text(1));
  return std::optional<platform::VolumePlace>(std::move(place));
}

// Only the existence of a row matters, so LIMIT 1 lets SQLite stop at the first match instead of
// visiting them all.
SqliteResult<bool> query_has_pending(Database& db, const std::string& folder_id) {
  auto statement = BRISVALE_TRY(db.prepare("SELECT 1 FROM pending WHERE folder_id=?1 LIMIT 1"));
  return first_row(statement, folder_id);
}

// Can return several rows for one image, one for each revision, in no set order.
SqliteResult<std::vector<AsideRow>> query_aside_rows(Database& db, const std::string& folder_id) {
  auto statement = BRISVALE_TRY(db.prepare("SELECT image_id,revision,decision FROM kept_aside WHERE folder_id=?1"));
  BRISVALE_TRY(statement.bind_all(folder_id));
  std::vector<AsideRow> rows;
  while (BRISVALE_TRY(statement.step())) {
    AsideRow row;
    row.image_id = BRISVALE_TRY(statement.read_text(0));
    row.revision = BRISVALE_TRY(statement.read_text(1));
    row.decision = BRISVALE_TRY(statement.read_text(2));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The column indexes below follow the order of this SELECT list, so the two have to change
// together.
SqliteResult<std::vector<VerifiedPhoto>> query_verified_photos(Database& db, const std::string& folder_id) {
  auto statement = BRISVALE_TRY(db.prepare(
      "SELECT image_id,revision,size,modified_ns,changed_ns,inode FROM verified_photos WHERE folder_id=?1"));
  BRISVALE_TRY(statement.bind_all(folder_id));
  std::vector<VerifiedPhoto> photos;
  while (BRISVALE_TRY(statement.step())) {
    VerifiedPhoto photo;
    photo.image_id = BRISVALE_TRY(statement.read_text(0));
    photo.revision = BRISVALE_TRY(statement.read_text(1));
    // Size and inode were stored with their bits kept, so they are turned back to unsigned; the
    // two times are signed on both sides and need no conversion.
    photo.key.size = as_unsigned(statement.column_int64(2));
    photo.key.modified_ns = statement.column_int64(3);
    photo.key.changed_ns = statement.column_int64(4);
    photo.key.inode = as_unsigned(statement.column_int64(5));
    photos.push_back(std::move(photo));
  }
  return photos;
}

// Stores the keys and then deletes every key of the folder that has no decision behind it,
// including any just written. The clean-up runs even when the list is empty.
SqliteResult<void> write_verified(Database& db, const std::string& folder_id,
                                  const std::vector<VerifiedPhoto>& verified) {
  auto transaction = BRISVALE_TRY(db.begin_deferred());
  BRISVALE_TRY(run_each(db, kUpsertVerified, verified, [&](platform::Statement& statement, const VerifiedPhoto& photo) {
    return statement.bind_all(folder_id, photo.image_id, photo.revision, as_stored(photo.key.size),
                              photo.key.modified_ns, photo.key.changed_ns, as_stored(photo.key.inode));
  }));
  BRISVALE_TRY(run_statement(db, kDeleteFolderKeys, folder_id));
  return transaction.commit();
}

// Deletes the folder's kept-aside rows that meet the condition, then the keys that lost their last
// decision. The condition is pasted into the SQL as it stands, so it must be fixed text that
// begins with a space; it may use ?1, which is the folder id.
SqliteResult<void> drop_aside(Database& db, const std::string& folder_id, std::string_view condition) {
  auto transaction = BRISVALE_TRY(db.begin_deferred());
  BRISVALE_TRY(run_statement(db, std::string("DELETE FROM kept_aside WHERE folder_id=?1") + std::string(condition),
                             folder_id));
  // Must follow the deletion above, because a key is spared as long as a kept-aside row at its
  // revision exists.
  BRISVALE_TRY(run_statement(db, kDeleteFolderKeys, folder_id));
  return transaction.commit();
}

SqliteResult<uint64_t> query_aside_count(Database& db, const std::string& folder_id) {
  auto statement = BRISVALE_TRY(db.prepare("SELECT count(*) FROM kept_aside WHERE folder_id=?1"));
  // count(*) yields a row even for a folder with no entries, so the zero here is only a fallback.
  if (!BRISVALE_TRY(first_row(statement, folder_id))) return uint64_t{0};
  return static_cast<uint64_t>(statement.column_int64(0));
}

}  // namespace

std::string display_folder_memory_error(FolderMemoryError error) {
  switch (error) {
    case FolderMemoryError::Unavailable:
      return "The folder memory is unavailable.";
    case FolderMemoryError::NotOpened:
      return "The folder memory could not be opened.";
    case FolderMemoryError::UnsupportedFormat:
      return "The folder memory uses an unsupported format.";
    case FolderMemoryError::NotWritten:
      return "The folder memory could not be written.";
    case FolderMemoryError::NotRead:
      return "The folder memory could not be read.";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so the compiler
  // can warn when a new error is left out.
  return "The folder memory is unavailable.";
}

// The SQLite detail is dropped on purpose of the signature: every failure while opening becomes
// the same error for the caller.
FolderMemoryError folder_memory_open_error_from_sqlite(const platform::SqliteError&) {
  return FolderMemoryError::NotOpened;
}

FolderMemoryError folder_memory_write_error_from_sqlite(const platform::SqliteError&) {
  return FolderMemoryError::NotWritten;
}

// Opens the connection, checks or creates the schema, and then configures the connection. A file
// with a foreign identity gives UnsupportedFormat, which keeps it apart from SQLite failures,
// reported as NotOpened.
FolderMemoryResult<Database> open_folder_memory_store(const std::filesystem::path& path) {
  auto db = BRISVALE_TRY_MAP(open_store_connection(path), folder_memory_open_error_from_sqlite);
  auto verdict = BRISVALE_TRY_MAP(set_up_schema(db, decide_folder_memory_schema), folder_memory_open_error_from_sqlite);
  if (verdict == SchemaVerdict::Refused) return std::unexpected(FolderMemoryError::UnsupportedFormat);
  BRISVALE_TRY_MAP(db.configure(kStoreBusyTimeoutMs), folder_memory_open_error_from_sqlite);
  return db;
}

// The returned guard holds the lock for as long as it lives and gives access to the database. A
// caller that needs several reads to belong together keeps one guard across them.
FolderMemoryResult<StoreGuard> lock_folder_memory(StoreConnection& folder_memory) {
  auto guard = folder_memory.lock();
  if (!guard) return std::unexpected(FolderMemoryError::Unavailable);
  return std::move(*guard);
}

// The guard stays in scope until the return, so the whole transaction runs under the lock.
FolderMemoryResult<void> save_review_session(StoreConnection& folder_memory, const ReviewSessionWrite& change) {
  auto db = BRISVALE_TRY(lock_folder_memory(folder_memory));
  BRISVALE_TRY_MAP(write_session(*db, change), folder_memory_write_error_from_sqlite);
  return {};
}

// Takes the lock itself, so it must not be called by a thread that already holds a guard on the
// same connection.
FolderMemoryResult<std::vector<std::filesystem::path>> list_granted_folders(StoreConnection& folder_memory) {
  auto db = BRISVALE_TRY(lock_folder_memory(folder_memory));
  auto paths = query_granted_folders(*db);
  if (!paths) return std::unexpected(FolderMemoryError::NotRead);
  return std::move(*paths);
}

// Takes the database rather than the connection and does no locking, as do the functions below
// that have the same first parameter; the caller holds the guard meanwhile.
FolderMemoryResult<std::optional<int64_t>> read_stored_revision(Database& db, const std::string& folder_id) {
  auto revision = query_revision(db, folder_id);
  if (!revision) return std::unexpected(FolderMemoryError::NotRead);
  return *revision;
}

// Any SQLite failure, in preparing, stepping or reading a column, becomes NotRead, and rows read
// up to then are discarded.
FolderMemoryResult<std::vector<PendingRow>> read_pending_rows(Database& db, const std::string& folder_id) {
  auto rows = query_pending_rows(db, folder_id);
  if (!rows) return std::unexpected(FolderMemoryError::NotRead);
  return std::move(*rows);
}

FolderMemoryResult<std::optional<platform::VolumePlace>> read_folder_place(Database& db, const std::string& folder_id) {
  auto place = query_place(db, folder_id);
  if (!place) return std::unexpected(FolderMemoryError::NotRead);
  return std::move(*place);
}

// A single statement, which SQLite commits on its own unless the caller has a transaction open.
FolderMemoryResult<void> write_folder_place(Database& db, const std::string& folder_id,
                                            const platform::VolumePlace& place) {
  BRISVALE_TRY_MAP(run_statement(db, kUpsertPlace, folder_id, place.volume, place.path),
                   folder_memory_write_error_from_sqlite);
  return {};
}

// Forgetting a folder that has no recorded place succeeds, since deleting no rows is not an error.
FolderMemoryResult<void> forget_folder_place(Database& db, const std::string& folder_id) {
  BRISVALE_TRY_MAP(run_statement(db, "DELETE FROM folder_places WHERE folder_id=?1", folder_id),
                   folder_memory_write_error_from_sqlite);
  return {};
}

// Looks at pending decisions only; a folder with nothing but kept-aside rows gives false.
FolderMemoryResult<bool> has_pending_rows(Database& db, const std::string& folder_id) {
  auto found = query_has_pending(db, folder_id);
  if (!found) return std::unexpected(FolderMemoryError::NotRead);
  return *found;
}

FolderMemoryResult<std::vector<AsideRow>> read_aside_rows(Database& db, const std::string& folder_id) {
  auto rows = query_aside_rows(db, folder_id);
  if (!rows) return std::unexpected(FolderMemoryError::NotRead);
  return std::move(*rows);
}

// Counts rows, not images: one image kept aside at two revisions counts as 2.
FolderMemoryResult<uint64_t> count_aside_rows(Database& db, const std::string& folder_id) {
  auto count = query_aside_count(db, folder_id);
  if (!count) return std::unexpected(FolderMemoryError::NotRead);
  return *count;
}

// Tells whether kept-aside decisions still belong to a session. Three rows and a stored revision
// of 5 give KeptAside, three rows without a readable revision give Leftover, and no rows give None
// whatever the revision.
FolderMemoryResult<AsideStanding> read_aside_standing(Database& db, const std::string& folder_id) {
  const uint64_t aside = BRISVALE_TRY(count_aside_rows(db, folder_id));
  // Read before the count is examined, so a failed read is reported even when nothing is kept
  // aside.
  const std::optional<int64_t> revision = BRISVALE_TRY(read_stored_revision(db, folder_id));
  if (aside == 0) return AsideStanding::None;
  return revision ? AsideStanding::KeptAside : AsideStanding::Leftover;
}

// The empty condition selects every kept-aside row of the folder. Pending decisions are not
// touched, and the keys of their images stay.
FolderMemoryResult<void> drop_aside_rows(Database& db, const std::string& folder_id) {
  BRISVALE_TRY_MAP(drop_aside(db, folder_id, ""), folder_memory_write_error_from_sqlite);
  return {};
}

// Removes rows only when the folder has no session with an integer revision, the same test by
// which read_aside_standing reports Leftover. The check is part of the DELETE itself, so a folder
// with a valid session keeps its rows even if the caller's knowledge is out of date.
FolderMemoryResult<void> drop_leftover_aside_rows(Database& db, const std::string& folder_id) {
  BRISVALE_TRY_MAP(drop_aside(db, folder_id,
                              " AND NOT EXISTS(SELECT 1 FROM sessions WHERE folder_id=?1 "
                              "AND typeof(revision)='integer')"),
                   folder_memory_write_error_from_sqlite);
  return {};
}

FolderMemoryResult<std::vector<VerifiedPhoto>> read_verified_photos(Database& db, const std::string& folder_id) {
  auto photos = query_verified_photos(db, folder_id);
  if (!photos) return std::unexpected(FolderMemoryError::NotRead);
  return std::move(*photos);
}

// A key is kept only if its decision is already stored, so the session has to be saved before its
// photos' keys are written here.
FolderMemoryResult<void> write_verified_photos(Database& db, const std::string& folder_id,
                                               const std::vector<VerifiedPhoto>& verified) {
  BRISVALE_TRY_MAP(write_verified(db, folder_id, verified), folder_memory_write_error_from_sqlite);
  return {};
}

}  // namespace brisvale::app
