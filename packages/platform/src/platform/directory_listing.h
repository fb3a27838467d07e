// Lists the entries of an open directory through a descriptor of its own, so that the caller's
// directory descriptor (shared by every copy of a granted folder) keeps its position untouched.
#pragma once

#include <dirent.h>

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
};

}  // namespace brisvale::platform
