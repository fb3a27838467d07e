// Whether the filesystem holding an open descriptor is mounted read-only, so that a refused
// change can name that as its cause instead of the error of whichever call met it first.
#pragma once

#include "platform/dir_fs.h"

namespace brisvale::platform {

OsResult<bool> on_read_only_filesystem(int fd);

}  // namespace brisvale::platform
