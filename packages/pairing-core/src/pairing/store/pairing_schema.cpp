/*
 * Opens the pairing database and settles in one transaction whether the file is ours, new or
 * foreign. The decision rests on the version and application id stored in the file, and on a count
 * of user tables before any are created. Connection settings follow after the commit, so a refused
 * file never reaches them.
 */
#include "pairing/store/pairing_schema.h"

#include "pairing/store/pairing_store.h"
#include "platform/try.h"

namespace brisvale::pairing {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Deleting an invitation or a device also removes its source rows, though only on a connection
// with foreign_keys on.
constexpr const char* kCreateTables = R"sql(
CREATE TABLE invitations_v1 (
  id INTEGER PRIMARY KEY,
  token_hash BLOB NOT NULL UNIQUE CHECK(length(token_hash)=32),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  consumed_at INTEGER,
  consumed_by TEXT
);
CREATE TABLE invitation_sources_v1 (
  invitation_id INTEGER NOT NULL REFERENCES invitations_v1(id) ON DELETE CASCADE,
  source_id TEXT NOT NULL,
  PRIMARY KEY(invitation_id, source_id)
) WITHOUT ROWID;
CREATE TABLE devices_v1 (
  device_id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  credential_hash BLOB NOT NULL CHECK(length(credential_hash)=32),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER
) WITHOUT ROWID;
CREATE TABLE device_sources_v1 (
  device_id TEXT NOT NULL REFERENCES devices_v1(device_id) ON DELETE CASCADE,
  source_id TEXT NOT NULL,
  PRIMARY KEY(device_id, source_id)
) WITHOUT ROWID;
)sql";

// SQLite cannot enter WAL mode inside a transaction and ignores foreign_keys there, so these run
// outside one. All but the journal mode must be set anew on each connection.
constexpr const char* kConnectionSettings = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;";

// Inside the opening transaction: accepts this schema, creates it in an empty database, and
// refuses everything else.
std::expected<void, PairingError> check_or_create_schema(platform::Database& db) {
  const platform::SchemaIdentity found =
      BRISVALE_TRY_MAP(platform::read_schema_identity(db), pairing_error_from_sqlite);
  const platform::SchemaIdentity ours{kPairingUserVersion, kPairingApplicationId};
  if (found.user_version == kPairingUserVersion) {
    if (found.application_id != kPairingApplicationId) return std::unexpected(PairingError::unsupported_schema());
    return {};
  }
  // Anything but the default identity belongs to another program or another version.
  if (found != platform::SchemaIdentity{}) return std::unexpected(PairingError::unsupported_schema());
  const int64_t tables = BRISVALE_TRY_MAP(platform::count_user_tables(db), pairing_error_from_sqlite);
  // Tables without an identity are someone else's data, so nothing is added beside them.
  if (tables != 0) return std::unexpected(PairingError::unsupported_schema());
  BRISVALE_TRY_MAP(db.exec(kCreateTables), pairing_error_from_sqlite);
  BRISVALE_TRY_MAP(platform::write_schema_identity(db, ours), pairing_error_from_sqlite);
  return {};
}

}  // namespace

std::expected<platform::Database, PairingError> open_pairing_database(const std::string& path) {
  platform::Database db =
      BRISVALE_TRY_MAP(platform::Database::open(path, platform::OpenMode::ReadWriteCreate), pairing_error_from_sqlite);
  db.set_busy_timeout(kBusyTimeoutMs);
  {
    // Taking the write lock before reading keeps two processes from both finding the file empty
    // and both creating the tables.
    platform::Transaction transaction = BRISVALE_TRY_MAP(db.begin_immediate(), pairing_error_from_sqlite);
    BRISVALE_TRY(check_or_create_schema(db));
    BRISVALE_TRY_MAP(transaction.commit(), pairing_error_from_sqlite);
  }
  BRISVALE_TRY_MAP(db.exec(kConnectionSettings), pairing_error_from_sqlite);
  return db;
}

}  // namespace brisvale::pairing
