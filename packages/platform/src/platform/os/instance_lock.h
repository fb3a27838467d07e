// InstanceLock: one running instance per data folder, through an exclusive flock(2) on a lock
// file. The lock is held for as long as the returned descriptor stays open (normally the life of
// the process) and is released by the kernel when the process ends, however it ends.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace brisvale::platform {

enum class InstanceLockErrorKind : uint8_t {
  HeldElsewhere,  // another process holds the lock
  Os,             // the lock file could not be opened or locked
};

struct InstanceLockError {
  InstanceLockErrorKind kind = InstanceLockErrorKind::Os;
  OsError os;
};

std::string display_instance_lock_error(const InstanceLockError& error);

// Opens (creating it 0600 when missing) and locks `lock_file` without waiting.
std::expected<UniqueFd, InstanceLockError> acquire_instance_lock(const std::filesystem::path& lock_file);

}  // namespace brisvale::platform
