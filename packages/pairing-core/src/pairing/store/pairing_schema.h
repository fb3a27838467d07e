// The schema of pairing.sqlite3 and the strict opening that creates it in a new file and refuses
// every file that is not a pairing database of this version.
#pragma once

#include <expected>
#include <string>

#include "pairing/store/pairing_error.h"
#include "platform/sqlite.h"

namespace brisvale::pairing {

// Opens the file read-write (creating it when missing), creates the four tables in a new empty
// database and checks the application id and version of an existing one, then switches on the
// write-ahead log, full synchronous writes and foreign keys. A refused file is not changed.
std::expected<platform::Database, PairingError> open_pairing_database(const std::string& path);

}  // namespace brisvale::pairing
