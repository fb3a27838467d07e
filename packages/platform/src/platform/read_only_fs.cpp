/*
 * Asks fstatvfs for the mount flags of the filesystem behind a descriptor and reports whether
 * ST_RDONLY is set.
 */
#include "platform/read_only_fs.h"

#include <sys/statvfs.h>

#include "platform/eintr.h"

namespace brisvale::platform {

OsResult<bool> on_read_only_filesystem(int fd) {
  struct statvfs info {};
  if (retry_on_eintr([&] { return ::fstatvfs(fd, &info); }) != 0) return std::unexpected(last_os_error());
  return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace brisvale::platform
