#include "app/workspace/folder_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <optional>

#include "platform/dir_fs.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/random.h"
#include "platform/try.h"
#include "platform/unique_fd.h"

namespace brisvale::app {
namespace {

using platform::OsError;
using platform::OsResult;
using Key = desktop::IdKey;

constexpr size_t kKeySize = std::tuple_size_v<Key>;

// The key as read: none when the file does not exist.
std::expected<std::optional<Key>, FolderKeyError> read_key(const std::filesystem::path& file) {
  auto fd = platform::open_path(file, O_RDONLY);
  if (!fd) {
    if (fd.error().kind() == platform::OsErrorKind::NotFound) return std::optional<Key>{};
    return std::unexpected(folder_key_error_from_os(fd.error()));
  }
  // One byte more than a key is enough to tell a longer file.
  uint8_t bytes[kKeySize + 1];
  size_t filled = 0;
  while (filled < sizeof(bytes)) {
    auto got = platform::read_some(fd->get(), bytes + filled, sizeof(bytes) - filled);
    if (!got) return std::unexpected(folder_key_error_from_os(got.error()));
    if (*got == 0) break;
    filled += *got;
  }
  if (filled != kKeySize) return std::unexpected(FolderKeyError::Damaged);
  Key key;
  std::copy_n(bytes, kKeySize, key.begin());
  return std::optional<Key>(key);
}

Key new_key() {
  Key key;
  const auto first = platform::uuid_v4_bytes();
  const auto second = platform::uuid_v4_bytes();
  std::copy(first.begin(), first.end(), key.begin());
  std::copy(second.begin(), second.end(), key.begin() + first.size());
  return key;
}

// Writes the key under the partial name, flushes it and moves it into place. The move is one
// no-replace rename, so no moment exists at which both names are present.
OsResult<void> install_key(int dir, const Key& key) {
  platform::UniqueFd file(::openat(dir, kFolderKeyPartialName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(platform::last_os_error());
  // A partial file left behind keeps the mode it was made with; the key is the user's alone.
  if (::fchmod(file.get(), 0600) != 0) return std::unexpected(platform::last_os_error());
  BRISVALE_TRY(platform::write_all(file.get(), std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
  BRISVALE_TRY(platform::sync_fd(file.get()));
  file.reset();
  return platform::rename_no_replace(dir, kFolderKeyPartialName, dir, kFolderKeyName);
}

}  // namespace

std::string display_folder_key_error(FolderKeyError error) {
  switch (error) {
    case FolderKeyError::Damaged:
      return "The folder memory key is damaged.";
    case FolderKeyError::Unreadable:
      return "The folder memory key could not be read.";
  }
  return "The folder memory key could not be read.";
}

FolderKeyError folder_key_error_from_os(const OsError&) { return FolderKeyError::Unreadable; }

std::expected<Key, FolderKeyError> read_or_create_folder_key(const std::filesystem::path& app_data_dir) {
  const auto file = app_data_dir / kFolderKeyName;
  auto existing = BRISVALE_TRY(read_key(file));
  if (existing) return *existing;

  auto dir = BRISVALE_TRY_MAP(platform::open_path(app_data_dir, O_RDONLY | O_DIRECTORY), folder_key_error_from_os);
  const Key key = new_key();
  auto installed = install_key(dir.get(), key);
  if (installed) return key;
  if (installed.error().kind() != platform::OsErrorKind::AlreadyExists) {
    return std::unexpected(folder_key_error_from_os(installed.error()));
  }
  // Another process created the key in the meantime: that one is the key.
  ::unlinkat(dir.get(), kFolderKeyPartialName, 0);
  auto raced = BRISVALE_TRY(read_key(file));
  if (!raced) return std::unexpected(FolderKeyError::Unreadable);
  return *raced;
}

}  // namespace brisvale::app
