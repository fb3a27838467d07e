/*
 * Chooses a Trash by comparing device numbers, then creates or checks its directories.
 * freedesktop_trash_for rules out network filesystems, tries the user's data folder, and climbs to
 * the top directory only when that folder is on another device. Both routes end in prepare_trash,
 * so the same type and owner checks apply. An empty optional means that no Trash is offered, which
 * is not an error.
 */
#include "platform/trash_dirs.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/try.h"
#include "platform/user_dirs.h"

namespace brisvale::platform {

namespace {

namespace fs = std::filesystem;

std::unexpected<TrashDirError> failure(const fs::path& path, int code) {
  return std::unexpected(TrashDirError{path, OsError{code}});
}

bool is_network_filesystem(const fs::path& path) {
  struct statfs info {};
  // A filesystem that cannot be queried counts as local, so the lookup goes on.
  if (::statfs(path.c_str(), &info) != 0) return false;
  // The cast lets values with the top bit set, such as 0xFF534D42, match where f_type is a signed
  // 32-bit type.
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case 0x5346414F:  // AFS
    case 0x73757245:  // CODA
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return true;
    default:
      return false;
  }
}

// The device of the path, or of its nearest existing ancestor (the data folder may not exist yet).
std::optional<dev_t> device_of_nearest(fs::path path) {
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    // The climb must end at the root, whose parent_path is itself.
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

// A directory of ours: created 0700 when missing; it must be a real directory owned by the user.
std::expected<void, TrashDirError> ensure_own_dir(const fs::path& path, uid_t uid) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failure(path, errno);
  struct stat st {};
  // An existing entry passes mkdir as EEXIST, so its type and owner are checked here. lstat does
  // not follow links, which makes a link to a directory fail with ENOTDIR.
  if (::lstat(path.c_str(), &st) != 0) return failure(path, errno);
  if (!S_ISDIR(st.st_mode)) return failure(path, ENOTDIR);
  if (st.st_uid != uid) return failure(path, EACCES);
  return {};
}

std::expected<FreedesktopTrash, TrashDirError> prepare_trash(const fs::path& trash, uid_t uid) {
  // The order matters: mkdir makes one level only, so the Trash folder has to come before its two
  // subfolders.
  for (const auto& dir : {trash, trash / "files", trash / "info"}) {
    BRISVALE_TRY(ensure_own_dir(dir, uid));
  }
  return FreedesktopTrash{trash / "files", trash / "info"};
}

}  // namespace

std::expected<fs::path, TrashDirError> filesystem_top_dir(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failure(path, errno);
  fs::path top = path;
  while (top.has_relative_path()) {
    const fs::path parent = top.parent_path();
    struct stat parent_st {};
    // An ancestor that cannot be examined ends the climb just as a change of device does.
    if (::stat(parent.c_str(), &parent_st) != 0 || parent_st.st_dev != st.st_dev) break;
    top = parent;
  }
  return top;
}

std::expected<FreedesktopTrash, TrashDirError> top_dir_trash(const fs::path& top_dir, uid_t uid) {
  const fs::path shared = top_dir / ".Trash";
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    // An error here is dropped, and the per-user folder below gets its turn.
    if (auto trash = prepare_trash(shared / std::to_string(uid), uid)) return trash;
  }
  return prepare_trash(top_dir / (".Trash-" + std::to_string(uid)), uid);
}

std::expected<std::optional<FreedesktopTrash>, TrashDirError> freedesktop_trash_for(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return failure(folder, errno);
  if (is_network_filesystem(folder)) return std::optional<FreedesktopTrash>{};
  const uid_t uid = ::getuid();

  if (const auto data_home = user_data_home()) {
    if (device_of_nearest(*data_home) == st.st_dev) {
      // Created only once the devices match, so a data folder that will not serve is not made. It
      // must exist before prepare_trash, which does not create parents.
      std::error_code ec;
      fs::create_directories(*data_home, ec);
      if (ec) return failure(*data_home, ec.value());
      return std::optional<FreedesktopTrash>(BRISVALE_TRY(prepare_trash(*data_home / "Trash", uid)));
    }
  }
  const fs::path top = BRISVALE_TRY(filesystem_top_dir(folder));
  return std::optional<FreedesktopTrash>(BRISVALE_TRY(top_dir_trash(top, uid)));
}

}  // namespace brisvale::platform
