/*
 * Stores invitations and paired devices in SQLite and hands out the secrets that go with them,
 * keeping only their hashes. An invitation token is redeemed once for a device credential, which
 * later requests present for checking. Redeeming copies the invitation's sources to the device,
 * and an authorized check returns the device's current ones. The store's methods share one
 * connection behind a lock, and those that need the time read it before locking. Changes that span
 * several statements and must stand together run in an immediate transaction, which is undone
 * unless it reaches commit.
 */
#include "pairing/store/pairing_store.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "pairing/protocol/field_checks.h"
#include "pairing/protocol/secret_hash.h"
#include "pairing/store/pairing_schema.h"
#include "platform/base64.h"
#include "platform/random.h"
#include "platform/try.h"

namespace brisvale::pairing {

namespace {

constexpr std::string_view kStorePoisoned = "store poisoned";
constexpr std::string_view kTooManyInvitations = "too many active invitations";
constexpr size_t kTokenBytes = 32;
// 32 bytes are 256 bits; at 6 bits a character that takes 42.67, so 43 without padding. Must
// change together with kTokenBytes.
constexpr size_t kTokenChars = 43;
constexpr size_t kDeviceIdBytes = 16;
// Bounds for text presented by a client, wider than the 43 characters generated here.
constexpr size_t kMinTokenChars = 32;
constexpr size_t kMaxTokenChars = 512;
constexpr size_t kMaxCredentialIdChars = 64;
constexpr size_t kMaxDeviceNameChars = 64;

using platform::Blob;
using platform::Database;
using platform::SqliteResult;
using platform::Statement;

// now + seconds, held at the largest time instead of wrapping.
int64_t add_seconds(int64_t now, uint64_t seconds) {
  // For now = INT64_MAX - 10 the room is 10, so adding 20 seconds gives INT64_MAX. A negative now
  // has its own branch because INT64_MAX - now would itself overflow.
  const uint64_t room = now >= 0 ? static_cast<uint64_t>(INT64_MAX - now) : static_cast<uint64_t>(INT64_MAX);
  return seconds >= room ? INT64_MAX : now + static_cast<int64_t>(seconds);
}

PairingError poisoned() { return PairingError::invalid_input(kStorePoisoned); }

// The URL-safe base64 alphabet without padding. The dot is not in it, which lets a dot separate
// the id from the secret in a credential.
bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_token_text(std::string_view text, size_t min_chars, size_t max_chars) {
  return text.size() >= min_chars && text.size() <= max_chars && std::all_of(text.begin(), text.end(), is_token_char);
}

Blob blob_of(const Sha256Digest& digest) { return Blob{std::span<const uint8_t>(digest.data(), digest.size())}; }

// The random bytes in the URL-safe alphabet, through a buffer that is wiped afterwards.
platform::SecretText encode_random(std::span<uint8_t> raw, size_t chars) {
  platform::fill_random(raw);
  std::string encoded = platform::base64url_encode(raw);
  platform::SecretText text(chars);
  text.append(encoded);
  // Wipes the whole allocation with its terminator, not just the characters in use.
  platform::wipe_bytes(encoded.data(), encoded.capacity() + 1);
  // The caller's array is cleared too, so it holds only wiped bytes on return.
  platform::wipe_bytes(raw.data(), raw.size());
  return text;
}

// 16 bytes become 22 characters, well within kMaxCredentialIdChars. The id is stored and listed in
// plain form, so unlike a token it needs no wiping.
std::string random_device_id() {
  std::array<uint8_t, kDeviceIdBytes> raw{};
  platform::fill_random(raw);
  return platform::base64url_encode(raw);
}

// An empty list fails. Repeated ids pass and count towards the limit; the insert drops the repeats
// later.
bool are_valid_source_ids(const std::vector<std::string>& ids) {
  return !ids.empty() && ids.size() <= kMaxInvitationSources && std::all_of(ids.begin(), ids.end(), [](const std::string& id) {
           return is_valid_source_id(id);
         });
}

// The query must take the time as ?1 and return its count in the first column.
SqliteResult<int64_t> count_with(Database& db, std::string_view sql, int64_t now) {
  Statement statement = BRISVALE_TRY(db.prepare(sql));
  BRISVALE_TRY(statement.bind(1, now));
  if (!BRISVALE_TRY(statement.step())) return 0;
  return statement.column_int64(0);
}

// An invitation whose expires_at equals now is already closed, as in the other expiry tests of
// this file.
SqliteResult<int64_t> count_open_invitations(Database& db, int64_t now) {
  return count_with(db, "SELECT count(*) FROM invitations_v1 WHERE consumed_at IS NULL AND expires_at > ?1", now);
}

// Expired devices still count until they are revoked, so they keep using up places under the
// limit.
SqliteResult<int64_t> count_active_devices(Database& db) {
  Statement statement = BRISVALE_TRY(db.prepare("SELECT count(*) FROM devices_v1 WHERE revoked_at IS NULL"));
  if (!BRISVALE_TRY(statement.step())) return 0;
  return statement.column_int64(0);
}

// Unknown, consumed and expired tokens all give an empty result, so callers cannot tell them
// apart.
SqliteResult<std::optional<int64_t>> find_open_invitation(Database& db, const Sha256Digest& token_hash, int64_t now) {
  Statement statement = BRISVALE_TRY(
      db.prepare("SELECT id FROM invitations_v1 WHERE token_hash=?1 AND consumed_at IS NULL AND expires_at > ?2"));
  BRISVALE_TRY(statement.bind_all(blob_of(token_hash), now));
  if (!BRISVALE_TRY(statement.step())) return std::nullopt;
  return BRISVALE_TRY(statement.read_int64(0));
}

// Steps a prepared one-column text query to its end; the statement is reset afterwards.
SqliteResult<std::vector<std::string>> read_source_ids(Statement& statement, std::string_view device_id) {
  // Resetting first lets a caller run the same statement for one device after another.
  statement.reset();
  BRISVALE_TRY(statement.bind(1, device_id));
  std::vector<std::string> ids;
  while (BRISVALE_TRY(statement.step())) ids.push_back(BRISVALE_TRY(statement.read_text(0)));
  statement.reset();
  return ids;
}

// Prepared once per connection: every authenticated request reads a device's sources.
SqliteResult<std::vector<std::string>> load_device_sources(Database& db, std::string_view device_id) {
  platform::CachedStatement statement =
      BRISVALE_TRY(db.prepare_cached("SELECT source_id FROM device_sources_v1 WHERE device_id=?1 ORDER BY source_id"));
  return read_source_ids(*statement, device_id);
}

// Runs inside the caller's transaction. Returns -1 when too many invitations are open; the caller
// then leaves without committing, which also undoes the pruning.
SqliteResult<int64_t> insert_invitation(Database& db, const Sha256Digest& token_hash, int64_t now, int64_t expires_at,
                                        const std::vector<std::string>& source_ids) {
  Statement prune = BRISVALE_TRY(
      db.prepare("DELETE FROM invitations_v1 WHERE expires_at < ?1 OR (consumed_at IS NOT NULL AND consumed_at < ?1)"));
  // The cutoff lies kInvitationRetentionSecs in the past, so used and expired rows stay for that
  // long. Their source rows go with them by cascade.
  BRISVALE_TRY(prune.bind(1, now - kInvitationRetentionSecs));
  BRISVALE_TRY(prune.run());
  if (BRISVALE_TRY(count_open_invitations(db, now)) >= static_cast<int64_t>(kMaxOpenInvitations)) return -1;
  Statement insert =
      BRISVALE_TRY(db.prepare("INSERT INTO invitations_v1(token_hash, created_at, expires_at) VALUES (?1, ?2, ?3)"));
  BRISVALE_TRY(insert.bind_all(blob_of(token_hash), now, expires_at));
  BRISVALE_TRY(insert.run());
  const int64_t id = db.last_insert_rowid();
  // OR IGNORE absorbs repeated ids: a list of "a", "a" leaves one row instead of failing on the
  // primary key.
  Statement source = BRISVALE_TRY(
      db.prepare("INSERT OR IGNORE INTO invitation_sources_v1(invitation_id, source_id) VALUES (?1, ?2)"));
  for (const std::string& source_id : source_ids) {
    source.reset();
    BRISVALE_TRY(source.bind_all(id, source_id));
    BRISVALE_TRY(source.run());
  }
  return id;
}

// Holds views and a reference, so the strings and the digest must outlive it; redeem_invitation
// keeps them as locals or parameters for the whole call.
struct NewDevice {
  std::string_view device_id;
  std::string_view name;
  const Sha256Digest& credential_hash;
  int64_t now;
  int64_t expires_at;
};

// The redemption's statements inside its transaction; none when it is refused.
SqliteResult<std::optional<std::vector<std::string>>> consume_and_insert(Database& db, const Sha256Digest& token_hash,
                                                                         const NewDevice& device) {
  const std::optional<int64_t> invitation = BRISVALE_TRY(find_open_invitation(db, token_hash, device.now));
  if (!invitation) return std::nullopt;
  // At the limit the invitation is left unused, so the same token can still be redeemed after a
  // device is revoked, if it has not expired.
  if (BRISVALE_TRY(count_active_devices(db)) >= static_cast<int64_t>(kMaxUnrevokedDevices)) return std::nullopt;
  Statement consume = BRISVALE_TRY(
      db.prepare("UPDATE invitations_v1 SET consumed_at=?1, consumed_by=?2 WHERE id=?3 AND consumed_at IS NULL"));
  BRISVALE_TRY(consume.bind_all(device.now, device.device_id, *invitation));
  BRISVALE_TRY(consume.run());
  // changes() speaks of the latest write, so it must be read before the next one. Anything but one
  // row means the invitation was not there to consume.
  if (db.changes() != 1) return std::nullopt;
  Statement insert = BRISVALE_TRY(db.prepare(
      "INSERT INTO devices_v1(device_id, name, credential_hash, created_at, expires_at) VALUES (?1,?2,?3,?4,?5)"));
  BRISVALE_TRY(insert.bind_all(device.device_id, device.name, blob_of(device.credential_hash), device.now,
                               device.expires_at));
  BRISVALE_TRY(insert.run());
  // The sources are taken as they stand now, including those grant_source_to_all added after the
  // invitation was created.
  Statement copy = BRISVALE_TRY(db.prepare(
      "INSERT INTO device_sources_v1(device_id, source_id)\n"
      "SELECT ?1, source_id FROM invitation_sources_v1 WHERE invitation_id=?2"));
  BRISVALE_TRY(copy.bind_all(device.device_id, *invitation));
  BRISVALE_TRY(copy.run());
  // Reading the rows back inside the transaction returns exactly what was stored, in source_id
  // order.
  return BRISVALE_TRY(load_device_sources(db, device.device_id));
}

// Equality of two 32-byte digests in constant time.
bool digests_equal(const uint8_t* a, const uint8_t* b) { return CRYPTO_memcmp(a, b, 32) == 0; }

// The hash is kept as raw bytes in a string, of whatever length the row held; the caller must
// check the size before comparing.
struct StoredCredential {
  std::string hash;
  int64_t expires_at = 0;
  std::optional<int64_t> revoked_at;
};

// Prepared once per connection, as every authenticated request runs it.
SqliteResult<std::optional<StoredCredential>> find_credential(Database& db, std::string_view device_id,
                                                              bool* hash_not_blob) {
  platform::CachedStatement cached =
      BRISVALE_TRY(db.prepare_cached("SELECT credential_hash, expires_at, revoked_at FROM devices_v1 WHERE device_id=?1"));
  Statement& statement = *cached;
  BRISVALE_TRY(statement.bind(1, device_id));
  if (!BRISVALE_TRY(statement.step())) return std::nullopt;
  // SQLite column types do not bind, so a BLOB column can hold text. The flag tells such a damaged
  // row from a missing device, as both return an empty result.
  if (statement.column_type(0) != platform::ColumnType::Blob) {
    *hash_not_blob = true;
    return std::nullopt;
  }
  StoredCredential stored;
  stored.hash = statement.column_blob(0);
  stored.expires_at = BRISVALE_TRY(statement.read_int64(1));
  stored.revoked_at = BRISVALE_TRY(statement.read_optional_int64(2));
  return stored;
}

}  // namespace

// Serves both as the invitation token and as the secret half of a device credential.
platform::SecretText random_token() {
  std::array<uint8_t, kTokenBytes> raw{};
  return encode_random(raw, kTokenChars);
}

PairingStore::PairingStore(std::shared_ptr<const platform::Clock> clock, Database connection)
    : clock_(std::move(clock)), connection_(std::in_place, std::move(connection)) {}

// Other bad input has the same kind, so only the text tells the limit apart. It must stay the same
// constant that create_invitation reports.
bool is_open_invitation_limit(const PairingError& error) {
  return error.kind == PairingErrorKind::InvalidInput && error.text == kTooManyInvitations;
}

std::expected<CreatedInvitation, PairingError> PairingStore::create_invitation(
    uint64_t lifetime_secs, const std::vector<std::string>& source_ids) {
  if (lifetime_secs < 1 || lifetime_secs > kMaxInvitationLifetimeSecs)
    return std::unexpected(PairingError::invalid_input("invitation lifetime"));
  if (!are_valid_source_ids(source_ids)) return std::unexpected(PairingError::invalid_input("source ids"));
  // The plain token leaves only through this return value. The database gets its hash, so a lost
  // token cannot be recovered from it.
  CreatedInvitation created{random_token(), 0};
  const Sha256Digest token_hash = hash_pairing_secret(PairingSecretPurpose::InvitationToken, created.token.view());
  const int64_t now = clock_->now();
  // Plain addition relies on the lifetime bound checked above; redeem_invitation has no such bound
  // and uses add_seconds.
  created.expires_at = now + static_cast<int64_t>(lifetime_secs);

  auto guard = connection_.lock();
  if (!guard) return std::unexpected(poisoned());
  Database& db = **guard;
  // The write lock is taken before the open invitations are counted, so two processes cannot both
  // see the last free place and fill it.
  platform::Transaction transaction = BRISVALE_TRY_MAP(db.begin_immediate(), pairing_error_from_sqlite);
  const int64_t id =
      BRISVALE_TRY_MAP(insert_invitation(db, token_hash, now, created.expires_at, source_ids), pairing_error_from_sqlite);
  if (id < 0) return std::unexpected(PairingError::invalid_input(kTooManyInvitations));
  BRISVALE_TRY_MAP(transaction.commit(), pairing_error_from_sqlite);
  return created;
}

std::expected<std::optional<RedeemedDevice>, PairingError> PairingStore::redeem_invitation(
    std::string_view token, std::string_view device_name, uint64_t credential_lifetime_secs) {
  // A malformed token gets the same empty answer as an unknown one, and before the name is looked
  // at; only a bad device name is an error.
  if (!is_token_text(token, kMinTokenChars, kMaxTokenChars)) return std::nullopt;
  // A view into the caller's text without the surrounding white space; this trimmed form is what
  // gets checked and stored.
  const std::string_view name = trim_unicode_white_space(device_name);
  if (!is_reply_text(name, kMaxDeviceNameChars)) return std::unexpected(PairingError::invalid_input("device name"));
  const Sha256Digest token_hash = hash_pairing_secret(PairingSecretPurpose::InvitationToken, token);
  const int64_t now = clock_->now();

  RedeemedDevice device;
  device.device_id = random_device_id();
  {
    const platform::SecretText secret = random_token();
    // The exact final length: 22 characters of id, the dot and 43 of secret make 66. The separate
    // copy of the secret ends with this block.
    device.credential = platform::SecretText(device.device_id.size() + 1 + secret.size());
    device.credential.append(device.device_id);
    device.credential.append(".");
    device.credential.append(secret.view());
  }
  // The hash covers the id and the dot as well as the secret, so a secret does not work under
  // another device's id. verify_device_credential must hash the same full text.
  const Sha256Digest credential_hash =
      hash_pairing_secret(PairingSecretPurpose::DeviceCredential, device.credential.view());
  // The lifetime comes unchecked from the caller, so a huge one is held at INT64_MAX instead of
  // wrapping into the past.
  device.expires_at = add_seconds(now, credential_lifetime_secs);

  auto guard = connection_.lock();
  if (!guard) return std::unexpected(poisoned());
  Database& db = **guard;
  platform::Transaction transaction = BRISVALE_TRY_MAP(db.begin_immediate(), pairing_error_from_sqlite);
  const NewDevice row{device.device_id, name, credential_hash, now, device.expires_at};
  std::optional<std::vector<std::string>> sources =
      BRISVALE_TRY_MAP(consume_and_insert(db, token_hash, row), pairing_error_from_sqlite);
  // Covers a token that is not open and a full device table alike; the credential made above is
  // dropped and was never stored.
  if (!sources) return std::nullopt;  // the transaction rolls back
  BRISVALE_TRY_MAP(transaction.commit(), pairing_error_from_sqlite);
  device.sources = std::move(*sources);
  return device;
}

CredentialCheck PairingStore::verify_device_credential(std::string_view credential) {
  using Kind = CredentialCheck::Kind;
  // Splits at the first dot. A second one would fall into the secret, where is_token_text refuses
  // it.
  const size_t dot = credential.find('.');
  if (dot == std::string_view::npos) return CredentialCheck::of(Kind::Unauthorized);
  const std::string_view id = credential.substr(0, dot);
  const std::string_view secret = credential.substr(dot + 1);
  if (!is_token_text(id, 1, kMaxCredentialIdChars) || !is_token_text(secret, kMinTokenChars, kMaxTokenChars))
    return CredentialCheck::of(Kind::Unauthorized);
  const Sha256Digest computed = hash_pairing_secret(PairingSecretPurpose::DeviceCredential, credential);
  const int64_t now = clock_->now();

  auto guard = connection_.lock();
  if (!guard) return CredentialCheck::of(Kind::Failed);
  Database& db = **guard;
  bool hash_not_blob = false;
  auto found = find_credential(db, id, &hash_not_blob);
  // A query failure or a damaged row is reported as Failed, not Unauthorized, so that a storage
  // fault does not look like a wrong credential.
  if (!found || hash_not_blob) return CredentialCheck::of(Kind::Failed);

  // The comparison runs whether or not the device exists, against zeros when it does not, so
  // its cost does not tell an unknown id from a wrong secret.
  static constexpr std::array<uint8_t, 32> kZeros{};
  // A stored hash of another size would be read past its end or compared in part, so the zeros
  // stand in for it too.
  const bool stored_usable = *found && (*found)->hash.size() == 32;
  const uint8_t* expected =
      stored_usable ? reinterpret_cast<const uint8_t*>((*found)->hash.data()) : kZeros.data();
  // The comparison comes first because && would skip it if stored_usable were tested first and
  // false. The second operand keeps a match against the zeros from counting.
  const bool equal = digests_equal(computed.data(), expected) && stored_usable;

  if (!*found || !equal) return CredentialCheck::of(Kind::Unauthorized);
  // Tested only after the secret matched, so Revoked is told only to a holder of the right
  // credential. It also comes before expiry: a device both revoked and expired reports Revoked.
  if ((*found)->revoked_at) return CredentialCheck::of(Kind::Revoked);
  if ((*found)->expires_at <= now) return CredentialCheck::of(Kind::Unauthorized);
  // Read afresh on each check, so a source granted later takes effect without a new credential.
  auto sources = load_device_sources(db, id);
  if (!sources) return CredentialCheck::of(Kind::Failed);
  return CredentialCheck{Kind::Authorized, std::string(id), std::set<std::string>(sources->begin(), sources->end())};
}

// Keeps the row and only stamps it, so the device still appears in the list. False means the
// device is unknown or was revoked before, and the first revocation time then stays.
std::expected<bool, PairingError> PairingStore::revoke_device(std::string_view device_id) {
  const int64_t now = clock_->now();
  auto guard = connection_.lock();
  if (!guard) return std::unexpected(poisoned());
  Database& db = **guard;
  platform::Transaction transaction = BRISVALE_TRY_MAP(db.begin_immediate(), pairing_error_from_sqlite);
  Statement update = BRISVALE_TRY_MAP(
      db.prepare("UPDATE devices_v1 SET revoked_at=?1 WHERE device_id=?2 AND revoked_at IS NULL"),
      pairing_error_from_sqlite);
  BRISVALE_TRY_MAP(update.bind_all(now, device_id), pairing_error_from_sqlite);
  BRISVALE_TRY_MAP(update.run(), pairing_error_from_sqlite);
  const bool revoked = db.changes() == 1;
  BRISVALE_TRY_MAP(transaction.commit(), pairing_error_from_sqlite);
  return revoked;
}

// Devices and open invitations change in one transaction; otherwise an invitation redeemed between
// the two statements could produce a device without the source.
std::expected<void, PairingError> PairingStore::grant_source_to_all(std::string_view source_id) {
  if (!is_valid_source_id(source_id)) return std::unexpected(PairingError::invalid_input("source ids"));
  const int64_t now = clock_->now();
  auto guard = connection_.lock();
  if (!guard) return std::unexpected(poisoned());
  Database& db = **guard;
  platform::Transaction transaction = BRISVALE_TRY_MAP(db.begin_immediate(), pairing_error_from_sqlite);
  // Both queries take the source as ?1 and the time as ?2, which lets one loop bind them. Holders
  // that already have the source are skipped by OR IGNORE.
  for (const char* sql : {"INSERT OR IGNORE INTO device_sources_v1(device_id, source_id)\n"
                          "SELECT device_id, ?1 FROM devices_v1 WHERE revoked_at IS NULL AND expires_at > ?2",
                          "INSERT OR IGNORE INTO invitation_sources_v1(invitation_id, source_id)\n"
                          "SELECT id, ?1 FROM invitations_v1 WHERE consumed_at IS NULL AND expires_at > ?2"}) {
    Statement statement = BRISVALE_TRY_MAP(db.prepare(sql), pairing_error_from_sqlite);
    BRISVALE_TRY_MAP(statement.bind_all(source_id, now), pairing_error_from_sqlite);
    BRISVALE_TRY_MAP(statement.run(), pairing_error_from_sqlite);
  }
  BRISVALE_TRY_MAP(transaction.commit(), pairing_error_from_sqlite);
  return {};
}

// Returns true if the active device has the source at the end, whether added now or held before;
// false for an unknown, revoked or expired device.
std::expected<bool, PairingError> PairingStore::grant_source_to_device(std::string_view device_id,
                                                                      std::string_view source_id) {
  if (!is_valid_source_id(source_id)) return std::unexpected(PairingError::invalid_input("source ids"));
  const int64_t now = clock_->now();
  auto guard = connection_.lock();
  if (!guard) return std::unexpected(poisoned());
  Database& db = **guard;
  Statement insert = BRISVALE_TRY_MAP(
      db.prepare("INSERT OR IGNORE INTO device_sources_v1(device_id, source_id)\n"
                 "SELECT device_id, ?2 FROM devices_v1 WHERE device_id=?1 AND revoked_at IS NULL AND expires_at > ?3"),
      pairing_error_from_sqlite);
  BRISVALE_TRY_MAP(insert.bind_all(device_id, source_id, now), pairing_error_from_sqlite);
  BRISVALE_TRY_MAP(insert.run(), pairing_error_from_sqlite);
  // changes() after the insert would be 0 both for a source already held and for a missing device,
  // so the row itself is looked up. The primary key limits the count to 0 or 1.
  Statement count = BRISVALE_TRY_MAP(
      db.prepare("SELECT COUNT(*) FROM device_sources_v1 s JOIN devices_v1 d ON d.device_id = s.device_id\n"
                 "WHERE s.device_id=?1 AND s.source_id=?2 AND d.revoked_at IS NULL AND d.expires_at > ?3"),
      pairing_error_from_sqlite);
  BRISVALE_TRY_MAP(count.bind_all(device_id, source_id, now), pairing_error_from_sqlite);
  if (!BRISVALE_TRY_MAP(count.step(), pairing_error_from_sqlite)) return false;
  return count.column_int64(0) == 1;
}

std::expected<std::vector<DeviceRow>, PairingError> PairingStore::list_paired_devices_rows() {
  auto guard = connection_.lock();
  if (!guard) return std::unexpected(poisoned());
  Database& db = **guard;
  // The lambda lets each step return a plain SQLite error, which is turned into a PairingError
  // once at the end.
  auto read = [&db]() -> SqliteResult<std::vector<DeviceRow>> {
    Statement devices = BRISVALE_TRY(db.prepare(
        "SELECT device_id, name, created_at, expires_at, revoked_at FROM devices_v1 ORDER BY created_at, device_id"));
    std::vector<DeviceRow> rows;
    while (BRISVALE_TRY(devices.step())) {
      DeviceRow row;
      row.device_id = BRISVALE_TRY(devices.read_text(0));
      row.name = BRISVALE_TRY(devices.read_text(1));
      row.created_at = BRISVALE_TRY(devices.read_int64(2));
      row.expires_at = BRISVALE_TRY(devices.read_int64(3));
      row.revoked_at = BRISVALE_TRY(devices.read_optional_int64(4));
      rows.push_back(std::move(row));
    }
    Statement sources =
        BRISVALE_TRY(db.prepare("SELECT source_id FROM device_sources_v1 WHERE device_id=?1 ORDER BY source_id"));
    // One prepared statement serves all devices, as read_source_ids resets and binds it anew for
    // each row.
    for (DeviceRow& row : rows) row.sources = BRISVALE_TRY(read_source_ids(sources, row.device_id));
    return rows;
  };
  return BRISVALE_TRY_MAP(read(), pairing_error_from_sqlite);
}

// Whatever went wrong, the caller gets one fixed text; the cause held in the PairingError is
// dropped here.
std::expected<std::shared_ptr<PairingStore>, std::string> open_pairing_store(
    const std::filesystem::path& data_folder, std::shared_ptr<const platform::Clock> clock) {
  auto db = open_pairing_database((data_folder / kPairingDatabaseFileName).string());
  if (!db) return std::unexpected(std::string(kPairingStoreOpenFailure));
  return std::make_shared<PairingStore>(std::move(clock), std::move(*db));
}

std::expected<std::vector<PairedDeviceView>, std::string> load_paired_devices(
    PairingStore& store, const std::vector<OpenFolderRef>& open_folders) {
  auto rows = store.list_paired_devices_rows();
  if (!rows) return std::unexpected(std::string(kPairedDevicesUnreadable));
  std::vector<PairedDeviceView> views;
  views.reserve(rows->size());
  for (DeviceRow& row : *rows) {
    // The id and name are moved out of the row, which is not used again except for its sources.
    PairedDeviceView view{std::move(row.device_id), std::move(row.name), row.created_at, row.expires_at,
                          row.revoked_at, {}};
    for (const std::string& source_id : row.sources) {
      auto folder = std::find_if(open_folders.begin(), open_folders.end(),
                                 [&](const OpenFolderRef& f) { return f.id == source_id; });
      // A source without an open folder gets a placeholder instead of being left out, so each view
      // has as many entries as the device has sources, in the same order.
      view.folders.emplace_back(folder != open_folders.end() ? folder->name : std::string(kFolderNoLongerOpen));
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace brisvale::pairing
