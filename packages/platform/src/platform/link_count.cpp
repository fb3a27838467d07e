/*
 * Opens the entry without following a final link, then reads the link count through that
 * descriptor, so both steps see one file.
 */
#include "platform/link_count.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/try.h"

namespace brisvale::platform {

OsResult<uint64_t> link_count_beneath(int dir, std::string_view relative) {
  const UniqueFd entry = BRISVALE_TRY(open_beneath(dir, relative, O_PATH | O_NOFOLLOW));
  struct statx sx {};
  if (::statx(entry.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_NLINK, &sx) != 0) {
    return std::unexpected(last_os_error());
  }
  // The mask tells whether the filesystem filled the count in; the field alone would not.
  return (sx.stx_mask & STATX_NLINK) ? uint64_t{sx.stx_nlink} : uint64_t{0};
}

}  // namespace brisvale::platform
