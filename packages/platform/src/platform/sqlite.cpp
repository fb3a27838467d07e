/*
 * Wraps SQLite's C calls so that handles are freed by their owners and failures come back as
 * SqliteError values. A Database opens the connection and prepares Statements, which are bound,
 * stepped and then read column by column. Error details are read from the connection, which holds
 * only its latest failure, so they are copied right after the failing call. Cached statements live
 * in the Database and are lent out one lease at a time, while a Transaction keeps a pointer to its
 * Database, which must stay in place until the transaction ends.
 */
#include "platform/sqlite.h"

#include <sqlite3.h>

#include "platform/try.h"

namespace brisvale::platform {

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xFF is 5, SQLITE_BUSY. Comparing the whole code would miss such variants.
bool SqliteError::is_busy() const {
  return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
}

bool SqliteError::is_constraint() const { return (code & 0xFF) == SQLITE_CONSTRAINT; }

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

SqliteError Statement::last_error() const {
  return SqliteError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

SqliteResult<void> Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

SqliteResult<void> Statement::bind(int index, std::string_view text) {
  // SQLite binds a null pointer as NULL; an empty text, whatever its pointer, is ''.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // before the statement is stepped.
  if (sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(last_error());
  return {};
}

SqliteResult<void> Statement::bind(int index, Blob blob) {
  // A zero-length blob is still a blob, not NULL.
  static const uint8_t kEmpty = 0;
  const void* data = blob.bytes.empty() ? &kEmpty : blob.bytes.data();
  if (sqlite3_bind_blob64(stmt_.get(), index, data, blob.bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    return std::unexpected(last_error());
  return {};
}

SqliteResult<void> Statement::bind(int index, Null) {
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

// Column reads are valid only after this returned true, and until the next step or reset.
SqliteResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error());
}

// Rows that do turn up are stepped over and dropped, not reported as an error.
SqliteResult<void> Statement::run() {
  for (;;) {
    if (!BRISVALE_TRY(step())) return {};
  }
}

void Statement::reset() {
  // Its result is ignored because it only repeats the error of the last step. A reset keeps the
  // bound values, hence the separate clearing.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_.get(), column)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

std::string Statement::column_text(int column) const {
  // The text is fetched before its size because the fetch may convert the value, and the size must
  // be that of the converted form. NULL comes back as an empty string, so callers who must tell
  // them apart check the type first.
  const auto* text = sqlite3_column_text(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::string Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become an empty
  // string.
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

namespace {
SqliteError column_mismatch(int column) {
  return SqliteError{SQLITE_MISMATCH, "column " + std::to_string(column) + " has another type"};
}
}  // namespace

SqliteResult<int64_t> Statement::read_int64(int column) const {
  // The type is checked before the value is fetched, since SQLite would otherwise convert
  // silently: the text 'abc' would read as 0.
  if (column_type(column) != ColumnType::Integer) return std::unexpected(column_mismatch(column));
  return column_int64(column);
}

SqliteResult<std::string> Statement::read_text(int column) const {
  if (column_type(column) != ColumnType::Text) return std::unexpected(column_mismatch(column));
  return column_text(column);
}

SqliteResult<std::optional<int64_t>> Statement::read_optional_int64(int column) const {
  // NULL is handled first because read_int64 refuses it as a mismatch.
  if (column_type(column) == ColumnType::Null) return std::optional<int64_t>{};
  return std::optional<int64_t>(BRISVALE_TRY(read_int64(column)));
}

SqliteResult<std::optional<std::string>> Statement::read_optional_text(int column) const {
  if (column_type(column) == ColumnType::Null) return std::optional<std::string>{};
  return std::optional<std::string>(BRISVALE_TRY(read_text(column)));
}

// With the v2 close, a connection that still has unfinalized statements lingers until the last of
// them is finalized, instead of refusing to close.
void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SqliteError Database::last_error() const {
  return SqliteError{sqlite3_extended_errcode(db_.get()), sqlite3_errmsg(db_.get())};
}

SqliteResult<Database> Database::open(const std::string& path, OpenMode mode) {
  // NOMUTEX turns off the connection's own locking, so two threads must not use one connection, or
  // its statements, at the same time.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::ReadWriteExisting:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes ownership before the check, because SQLite usually returns a handle even when opening
  // fails, and that one must be closed too. The message is copied into the error before db closes
  // it.
  Database db(raw);
  if (rc != SQLITE_OK) {
    SqliteError error{rc, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

SqliteResult<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  Statement statement(db_.get(), stmt);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  // Text holding only whitespace or comments compiles successfully to no statement; it is refused
  // here so that callers never step a null one.
  if (stmt == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "empty statement"});
  return statement;
}

CachedStatement::~CachedStatement() {
  // Null after a move: the lease then belongs to the other object, which resets the entry. The
  // Database must outlive the lease, since it owns the entry.
  if (entry_ == nullptr) return;
  entry_->statement.reset();
  entry_->leased = false;
}

SqliteResult<CachedStatement> Database::prepare_cached(std::string_view sql) {
  for (const auto& entry : cached_) {
    // The match is on the exact text, so a difference in case or spacing makes a second entry.
    // Entries stay until the connection goes, which suits a fixed set of statements rather than
    // generated text.
    if (entry->sql != sql) continue;
    if (entry->leased) return std::unexpected(SqliteError{SQLITE_MISUSE, "cached statement already in use"});
    entry->leased = true;
    return CachedStatement(entry.get());
  }
  Statement statement = BRISVALE_TRY(prepare(sql));
  cached_.push_back(std::make_unique<CachedStatementEntry>(CachedStatementEntry{std::string(sql), std::move(statement), true}));
  return CachedStatement(cached_.back().get());
}

SqliteResult<void> Database::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // Copies the message before sqlite3_free releases it; freeing null is allowed.
    SqliteError error{sqlite3_extended_errcode(db_.get()), message != nullptr ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

SqliteResult<int64_t> Database::query_int(std::string_view sql) {
  Statement statement = BRISVALE_TRY(prepare(sql));
  if (!BRISVALE_TRY(statement.step())) return std::unexpected(SqliteError{SQLITE_MISUSE, "query returned no row"});
  return statement.column_int64(0);
}

SqliteResult<void> Database::configure(int busy_timeout_ms) {
  // Set first, so that the switch to write-ahead logging already waits for other connections'
  // locks.
  set_busy_timeout(busy_timeout_ms);
  Statement statement = BRISVALE_TRY(prepare("PRAGMA journal_mode=WAL"));
  const bool row = BRISVALE_TRY(statement.step());
  if (!row || statement.column_text(0) != "wal")
    return std::unexpected(SqliteError{SQLITE_ERROR, "could not enable write-ahead logging"});
  return exec("PRAGMA synchronous=FULL");
}

void Database::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_.get(), milliseconds); }

SqliteResult<Transaction> Database::begin_immediate() {
  // Takes the write lock at once, so a competing writer shows up as busy here and not midway
  // through the work. SQLite refuses a BEGIN inside an open transaction, so these do not nest.
  BRISVALE_TRY(exec("BEGIN IMMEDIATE"));
  return Transaction(this);
}

SqliteResult<Transaction> Database::begin_deferred() {
  // Takes no lock yet; the first read or write does, and may therefore be the call that reports
  // busy.
  BRISVALE_TRY(exec("BEGIN"));
  return Transaction(this);
}

int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

int64_t Database::changes() const { return sqlite3_changes64(db_.get()); }

Transaction::~Transaction() {
  // Autocommit is 0 only while a transaction is open. SQLite ends one by itself after some errors,
  // and there is then nothing to roll back.
  if (db_ != nullptr && sqlite3_get_autocommit(db_->handle()) == 0) {
    sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

SqliteResult<void> Transaction::commit() {
  if (db_ == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "transaction already finished"});
  BRISVALE_TRY(db_->exec("COMMIT"));  // on failure the destructor rolls back what is still open
  // Cleared only after success, so a COMMIT that failed as busy can be tried again.
  db_ = nullptr;
  return {};
}

SqliteResult<SchemaIdentity> read_schema_identity(Database& db) {
  const int64_t version = BRISVALE_TRY(db.query_int("PRAGMA user_version"));
  const int64_t application = BRISVALE_TRY(db.query_int("PRAGMA application_id"));
  return SchemaIdentity{static_cast<int32_t>(version), static_cast<int32_t>(application)};
}

SqliteResult<void> write_schema_identity(Database& db, SchemaIdentity identity) {
  // Pragmas take no parameters; both values are integers formatted here, never outside text.
  BRISVALE_TRY(db.exec("PRAGMA application_id=" + std::to_string(identity.application_id)));
  return db.exec("PRAGMA user_version=" + std::to_string(identity.user_version));
}

SqliteResult<int64_t> count_user_tables(Database& db) {
  return db.query_int("SELECT count(*) FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite_%'");
}

}  // namespace brisvale::platform
