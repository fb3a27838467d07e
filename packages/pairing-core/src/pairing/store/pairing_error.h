// PairingError: the one error of the pairing store and of the desktop's TLS identity, with its
// display text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os_error.h"
#include "platform/sqlite.h"

namespace brisvale::pairing {

enum class PairingErrorKind : uint8_t {
  Database,               // "pairing database error: {}"
  UnsupportedSchema,      // "unsupported pairing database schema"
  RandomnessUnavailable,  // "operating system randomness unavailable"
  InvalidInput,           // "invalid input: {}"
  InvalidIdentity,        // "invalid identity: {}"
  Io,                     // "i/o error: {}"
};

// Only the payload of the kind is meaningful: `database` for Database, `text` (a static text
// naming the bad input or the identity's fault) for InvalidInput and InvalidIdentity, `io` for Io.
struct PairingError {
  PairingErrorKind kind = PairingErrorKind::Database;
  platform::SqliteError database;
  std::string_view text;
  platform::OsError io;

  static PairingError from_database(platform::SqliteError error);
  static PairingError unsupported_schema();
  static PairingError invalid_input(std::string_view static_text);
  static PairingError invalid_identity(std::string_view static_text);
  static PairingError from_io(platform::OsError error);

};

// The display text of the error, the payload's own display text in place of "{}".
std::string fmt_pairing_error(const PairingError& error);

// A SQLite failure of the pairing database.
inline PairingError pairing_error_from_sqlite(platform::SqliteError error) {
  return PairingError::from_database(std::move(error));
}

}  // namespace brisvale::pairing
