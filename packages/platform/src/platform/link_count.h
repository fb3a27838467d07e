// How many names (hard links) a file beneath a directory has, so that a caller looking for a
// second name of a file can tell at once that there is none.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dir_fs.h"

namespace brisvale::platform {

// The link count of `relative` below `dir`, reached as open_beneath reaches it (a symbolic link is
// refused, never followed); 0 where the filesystem does not report one.
OsResult<uint64_t> link_count_beneath(int dir, std::string_view relative);

}  // namespace brisvale::platform
