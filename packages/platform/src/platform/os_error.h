// An operating-system failure: errno with its kind. The display text is the system's own
// message followed by " (os error N)".
#pragma once

#include <string>

namespace brisvale::platform {

enum class OsErrorKind { NotFound, PermissionDenied, AlreadyExists, Other };

struct OsError {
  int code = 0;

  OsErrorKind kind() const;
  std::string display() const;
  bool operator==(const OsError&) const = default;
};

// The calling thread's current errno as an OsError.
OsError last_os_error();

OsErrorKind os_error_kind(int code);

}  // namespace brisvale::platform
