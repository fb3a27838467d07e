/*
 * Builds the text tag that stands for one state of a file. file_revision opens the file, reads
 * size and write time from that descriptor, and version_tag formats the two numbers.
 */
#include "desktop/browser/file_revision.h"

#include <sys/stat.h>

#include <iterator>

#include "platform/file_time.h"

namespace brisvale::desktop {
namespace {

std::string decimal(unsigned __int128 value) {
  // A 128-bit value has at most 39 decimal digits. They are stored lowest first, so 120 is held as
  // 0, 2, 1 and reversed on return.
  char digits[48];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

}  // namespace

std::string version_tag(uint64_t size, uint64_t last_write_file_time) {
  unsigned __int128 nanos = 0;
  if (last_write_file_time > platform::kFileTimeUnixEpoch) {
    // Widened before multiplying, since the largest FILETIME times 100 overflows 64 bits.
    nanos = static_cast<unsigned __int128>(last_write_file_time - platform::kFileTimeUnixEpoch) * 100;
  }
  return "v1-" + decimal(size) + "-" + decimal(nanos);
}

BrowseResult<std::string> file_revision(const AuthorizedFolder& folder, const std::filesystem::path& relative) {
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative);
  if (!file) return std::unexpected(BrowseError::Unreadable);
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return std::unexpected(BrowseError::Unreadable);
  return version_tag(static_cast<uint64_t>(st.st_size), platform::file_time_from_timespec(st.st_mtim));
}

}  // namespace brisvale::desktop
