#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace brisvale::platform {

OsErrorKind os_error_kind(int code) {
  switch (code) {
    case ENOENT:
      return OsErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return OsErrorKind::PermissionDenied;
    case EEXIST:
      return OsErrorKind::AlreadyExists;
    default:
      return OsErrorKind::Other;
  }
}

OsErrorKind OsError::kind() const { return os_error_kind(code); }

std::string OsError::display() const {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

OsError last_os_error() { return OsError{errno}; }

}  // namespace brisvale::platform
