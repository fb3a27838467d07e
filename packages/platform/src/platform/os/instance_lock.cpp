/*
 * Opens the lock file and takes an exclusive flock on it, handing the open descriptor to the
 * caller as the lock itself. On failure the descriptor closes as it leaves scope.
 */
#include "platform/os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace brisvale::platform {

std::string display_instance_lock_error(const InstanceLockError& error) {
  if (error.kind == InstanceLockErrorKind::HeldElsewhere) return "the instance lock is held by another process";
  return "the instance lock could not be taken: " + error.os.display();
}

std::expected<UniqueFd, InstanceLockError> acquire_instance_lock(const std::filesystem::path& lock_file) {
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with it the lock;
  // O_NOFOLLOW refuses a symbolic link as the lock file.
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(InstanceLockError{InstanceLockErrorKind::Os, last_os_error()});
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // An interrupting signal says nothing about the lock, so the call is repeated.
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(InstanceLockError{InstanceLockErrorKind::HeldElsewhere, {}});
    return std::unexpected(InstanceLockError{InstanceLockErrorKind::Os, last_os_error()});
  }
  return fd;
}

}  // namespace brisvale::platform
