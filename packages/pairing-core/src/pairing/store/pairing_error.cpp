/*
 * Builds pairing errors by setting a kind together with the payload that goes with it, and turns
 * an error back into text. The text is chosen by kind alone, so a payload set under the wrong kind
 * is not shown. SQLite and operating system errors supply their own wording after a prefix.
 */
#include "pairing/store/pairing_error.h"

#include <utility>

namespace brisvale::pairing {

PairingError PairingError::from_database(platform::SqliteError error) {
  PairingError e;
  e.kind = PairingErrorKind::Database;
  e.database = std::move(error);
  return e;
}

PairingError PairingError::unsupported_schema() {
  PairingError e;
  e.kind = PairingErrorKind::UnsupportedSchema;
  return e;
}

PairingError PairingError::invalid_input(std::string_view static_text) {
  PairingError e;
  e.kind = PairingErrorKind::InvalidInput;
  // Stored as a view, not copied: text from a temporary string would dangle here.
  e.text = static_text;
  return e;
}

PairingError PairingError::invalid_identity(std::string_view static_text) {
  PairingError e;
  e.kind = PairingErrorKind::InvalidIdentity;
  e.text = static_text;
  return e;
}

PairingError PairingError::from_io(platform::OsError error) {
  PairingError e;
  e.kind = PairingErrorKind::Io;
  e.io = error;
  return e;
}

std::string fmt_pairing_error(const PairingError& error) {
  switch (error.kind) {
    case PairingErrorKind::Database: return "pairing database error: " + error.database.display();
    case PairingErrorKind::UnsupportedSchema: return "unsupported pairing database schema";
    case PairingErrorKind::RandomnessUnavailable: return "operating system randomness unavailable";
    case PairingErrorKind::InvalidInput: return "invalid input: " + std::string(error.text);
    case PairingErrorKind::InvalidIdentity: return "invalid identity: " + std::string(error.text);
    case PairingErrorKind::Io: return "i/o error: " + error.io.display();
  }
  // Reached only by a value outside the enumeration, as each kind returns above.
  return "pairing database error: ";
}

}  // namespace brisvale::pairing
