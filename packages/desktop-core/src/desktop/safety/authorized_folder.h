// Granted folders held open by descriptor, and the only ways the system reaches files in them.
//
// Every access below a granted folder goes through its directory descriptor and a
// directory-relative layer that never resolves outside that directory and never follows a link.
// Names and paths are bytes, as on Linux; a relative path may use "/" or "\" as separators.
// Nothing here keeps state or takes locks; failures change nothing on disk.
#pragma once

#include <filesystem>
#include <string_view>

#include "desktop/safety/fs_safety_error.h"
#include "platform/dir_fs.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop {

// A granted folder: its canonical path and a shared descriptor of the open directory. Copies share
// the descriptor, which closes with the last copy.
struct AuthorizedFolder {
  std::filesystem::path path;
  platform::SharedFd dir;
};

enum class AllowEmpty { No, Yes };

// The folder's stored path must still name the directory its descriptor holds, on the same mount.
// Linux lets a directory be renamed while it is open, and a drive can be detached and mounted
// again at the same place while the descriptor stays on the detached mount, where every move to
// or from the mount now at the path fails. Io not found when the folder is not in place.
FsResult<void> check_folder_in_place(const AuthorizedFolder& folder);

// Opens a folder the user granted: canonical path (links resolved), must be a directory.
FsResult<AuthorizedFolder> open_authorized_folder(const std::filesystem::path& path);

// The folder opened again from its stored path, for a folder that is no longer in place: only
// when the path leads to the very directory the old descriptor holds (the same filesystem
// mounted there again), by the same canonical path. Io not found otherwise: what the path names
// now (the empty mount point of a drive that is gone, another drive) is not this folder.
FsResult<AuthorizedFolder> reopen_folder_in_place(const AuthorizedFolder& held);

// The canonical absolute path of an entry below the folder; refuses anything but plain names,
// links on the way and paths that canonicalise outside the folder.
FsResult<std::filesystem::path> resolve_in_folder(const AuthorizedFolder& folder,
                                                  const std::filesystem::path& relative,
                                                  AllowEmpty allow_empty);

// Opens a regular file below the folder for reading; links are refused, FIFOs, sockets and devices
// are never opened (NotAFile).
FsResult<platform::UniqueFd> open_file_in_folder(const AuthorizedFolder& folder,
                                                 const std::filesystem::path& relative);

// The name rule for every file or folder name the system creates.
FsResult<void> validate_file_name(std::string_view name);

// Afterwards folder/name is a directory (created when missing; one level only).
FsResult<void> ensure_subfolder(const AuthorizedFolder& folder, std::string_view name);

// Moves source/source_name to target/target_name; never replaces an existing entry and never
// copies across filesystems. Both directories are flushed after the move; a failed flush does
// not make a move that took effect a failure. On failure nothing moved, except with
// BothNamesRemain: the file then has its old name and the new one (a drive that refused the
// unlinks of the link form). A system error is a failed write (FsAction::Write), EOPNOTSUPP where
// the filesystem has no way to move without replacing. `made` is told of an empty placeholder
// that reserves the new name (see platform::rename_no_replace).
FsResult<void> move_no_replace(const AuthorizedFolder& source, std::string_view source_name,
                               const AuthorizedFolder& target, std::string_view target_name,
                               const platform::PlaceholderMade& made = {});

// Removes `extra` beneath `extra_folder` only while it and `kept` beneath `kept_folder` are two
// names of one file (a move whose old name could not be removed), so the file keeps a name.
// True when the name was removed, false when they do not hold the same file.
FsResult<bool> remove_second_name(const AuthorizedFolder& kept_folder, const std::filesystem::path& kept,
                                  const AuthorizedFolder& extra_folder, const std::filesystem::path& extra);

// A sub-directory as a folder of its own, with its own descriptor; its path is the folder's path
// joined with the relative path. An empty relative path gives a second descriptor of the folder.
FsResult<AuthorizedFolder> open_subfolder(const AuthorizedFolder& folder,
                                          const std::filesystem::path& relative);

}  // namespace brisvale::desktop
