// Lists the entries of an open directory through a descriptor of its own, so that the caller's
// directory descriptor (shared by every copy of a granted folder) keeps its position untouched.
// A listing can fail part-way (EIO from a removable or network drive); callers must then treat
// what they read as incomplete. ScopedListingFailure stages such a failure for tests.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/os_error.h"

namespace brisvale::platform {

struct DirectoryEntry {
  // Valid until the next call of next(); NUL-terminated, so name.data() is a C string.
  std::string_view name;
  // The listing's own type (DT_REG, DT_DIR, DT_LNK, ... or DT_UNKNOWN when it does not say).
  unsigned char type;
};

class DirectoryListing {
 public:
  // Starts listing the directory that `directory_fd` holds open.
  static std::expected<DirectoryListing, OsError> open(int directory_fd);

  // The next entry other than "." and ".."; none at the end; an error when the listing failed.
  std::expected<std::optional<DirectoryEntry>, OsError> next();

  // The listing's own descriptor of the directory, for metadata reads relative to it.
  int fd() const;

 private:
  struct Closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  explicit DirectoryListing(DIR* dir) : dir_(dir) {}
  std::unique_ptr<DIR, Closer> dir_;
  // Entries still to yield before a staged failure; none when no failure is staged.
  std::optional<uint64_t> entries_before_failure_;
  int failure_code_ = 0;
};

// While one lives, every listing opened of the directory that `directory_fd` holds (the same
// entry, by device and inode) yields at most `entries` entries and then fails with `code`, as a
// drive that fails part-way does. For tests of the callers; scopes do not nest per directory.
class ScopedListingFailure {
 public:
  ScopedListingFailure(int directory_fd, uint64_t entries, int code);
  ~ScopedListingFailure();
  ScopedListingFailure(const ScopedListingFailure&) = delete;
  ScopedListingFailure& operator=(const ScopedListingFailure&) = delete;

 private:
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

}  // namespace brisvale::platform
