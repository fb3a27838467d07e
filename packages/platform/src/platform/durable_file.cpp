#include "platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"
#include "platform/move_faults.h"
#include "platform/unique_fd.h"
#include "platform/write_faults.h"

namespace brisvale::platform {

namespace {

std::expected<void, OsError> write_and_flush(int dir_fd, const std::string& temp, std::string_view bytes,
                                             mode_t mode) {
  // A leftover of an earlier attempt is removed, not reused: opening it would keep its mode (the
  // mode applies only to a file being created) and would write through any other name it has.
  if (::unlinkat(dir_fd, temp.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(last_os_error());
  UniqueFd file(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return std::unexpected(last_os_error());
  if (const int injected = injected_write_fault(WriteKind::Record); injected != 0) {
    return std::unexpected(OsError{injected});
  }
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (::fsync(file.get()) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, OsError> move_into_place(int dir_fd, const std::string& temp, const std::string& name,
                                             ReplaceExisting replace) {
  if (replace == ReplaceExisting::Yes) {
    if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
  }
  // A hard link never replaces its target; the temporary name is dropped afterwards.
  if (const int refused = injected_link_refusal()) return std::unexpected(OsError{refused});
  if (::linkat(dir_fd, temp.c_str(), dir_fd, name.c_str(), 0) != 0) return std::unexpected(last_os_error());
  ::unlinkat(dir_fd, temp.c_str(), 0);
  return {};
}

}  // namespace

std::expected<void, OsError> write_file_durably(int dir_fd, std::string_view name, std::string_view temp_name,
                                                std::string_view bytes, ReplaceExisting replace, mode_t mode) {
  const std::string temp(temp_name), final_name(name);
  auto done = write_and_flush(dir_fd, temp, bytes, mode);
  if (done) done = move_into_place(dir_fd, temp, final_name, replace);
  if (!done) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return done;
  }
  // The file holds its name now. A failed flush of the directory cannot undo that, and callers
  // take a failure to mean the name was not written, so the flush is best effort from here on.
  (void)sync_fd(dir_fd);
  return {};
}

}  // namespace brisvale::platform
