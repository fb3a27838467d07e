// A small RAII layer over SQLite: connections, prepared statements and transactions.
//
// Every statement is prepared, never assembled from outside text. A Transaction rolls back in
// its destructor unless it was committed. Errors keep SQLite's result code and message; each
// store converts them into its own error enumeration.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace brisvale::platform {

struct SqliteError {
  int code = 0;           // extended result code
  std::string message;    // sqlite3_errmsg text, or our own for misuse

  bool is_busy() const;
  bool is_constraint() const;
  std::string display() const { return message; }
};

template <typename T>
using SqliteResult = std::expected<T, SqliteError>;

enum class OpenMode { ReadWriteCreate, ReadWriteExisting, ReadOnly };

// The storage class of a column value in the current row.
enum class ColumnType { Integer, Float, Text, Blob, Null };

// One text or blob value to bind; text and blob are distinct SQLite types.
struct Blob {
  std::span<const uint8_t> bytes;
};
struct Null {};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Parameters are 1-based, as in SQLite.
  SqliteResult<void> bind(int index, int64_t value);
  SqliteResult<void> bind(int index, std::string_view text);
  SqliteResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqliteResult<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  SqliteResult<void> bind(int index, Blob blob);
  SqliteResult<void> bind(int index, Null);
  template <typename T>
  SqliteResult<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, Null{});
    return bind(index, *value);
  }

  // Binds each argument in order, starting at parameter 1.
  template <typename... Args>
  SqliteResult<void> bind_all(const Args&... args) {
    int index = 0;
    SqliteResult<void> result{};
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // True when a row is available, false when the statement is done.
  SqliteResult<bool> step();
  // Steps to completion, expecting no rows.
  SqliteResult<void> run();
  void reset();

  int column_count() const;
  bool column_is_null(int column) const;
  ColumnType column_type(int column) const;
  int64_t column_int64(int column) const;
  std::string column_text(int column) const;
  std::string column_blob(int column) const;

  // Strict reads: the column must hold that storage class (or NULL for the optional forms),
  // otherwise a mismatch error naming the column.
  SqliteResult<int64_t> read_int64(int column) const;
  SqliteResult<std::string> read_text(int column) const;
  SqliteResult<std::optional<int64_t>> read_optional_int64(int column) const;
  SqliteResult<std::optional<std::string>> read_optional_text(int column) const;

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqliteError last_error() const;
  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class Transaction;

// A statement that a connection keeps, and whether a lease of it is open.
struct CachedStatementEntry {
  std::string sql;
  Statement statement;
  bool leased = false;
};

// One use of a statement that its connection prepared once and keeps for reuse. When the lease
// ends the statement is reset and its bindings cleared, so that it holds no read snapshot and no
// value of this use into the next.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();

  Statement& operator*() const { return entry_->statement; }
  Statement* operator->() const { return &entry_->statement; }

 private:
  friend class Database;
  explicit CachedStatement(CachedStatementEntry* entry) : entry_(entry) {}
  CachedStatementEntry* entry_;
};

class Database {
 public:
  static SqliteResult<Database> open(const std::string& path, OpenMode mode);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  SqliteResult<Statement> prepare(std::string_view sql);
  // The statement of this text, prepared on first use and kept by the connection. A statement
  // whose previous lease has not ended is refused (misuse) rather than shared.
  SqliteResult<CachedStatement> prepare_cached(std::string_view sql);
  // Runs one or more statements without parameters (schema text, pragmas).
  SqliteResult<void> exec(const std::string& sql);
  // Runs a query that yields one integer in its first column (PRAGMA user_version and the like).
  SqliteResult<int64_t> query_int(std::string_view sql);

  // Write-ahead log, full synchronous writes, and the given wait for another connection's lock.
  SqliteResult<void> configure(int busy_timeout_ms);
  void set_busy_timeout(int milliseconds);

  SqliteResult<Transaction> begin_immediate();
  SqliteResult<Transaction> begin_deferred();

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Database(sqlite3* db) : db_(db) {}
  SqliteError last_error() const;
  std::unique_ptr<sqlite3, Closer> db_;
  // After the connection, so that the statements are finalized before it closes. Each entry is
  // held by pointer: a lease keeps its address while the cache grows or the connection moves.
  std::vector<std::unique_ptr<CachedStatementEntry>> cached_;
};

class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  SqliteResult<void> commit();

 private:
  friend class Database;
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

// The SQLite header fields by which a database declares what it is (PRAGMA application_id and
// user_version), both signed 32-bit.
struct SchemaIdentity {
  int32_t user_version = 0;
  int32_t application_id = 0;
  bool operator==(const SchemaIdentity&) const = default;
};

// Reads user_version and then application_id.
SqliteResult<SchemaIdentity> read_schema_identity(Database& db);
// Writes application_id and then user_version; inside a transaction both are part of it.
SqliteResult<void> write_schema_identity(Database& db, SchemaIdentity identity);

// The number of tables other than SQLite's own in the database (an empty database has none).
SqliteResult<int64_t> count_user_tables(Database& db);

}  // namespace brisvale::platform
