// The directory-relative file layer: metadata, opening, creating and moving entries relative to an
// open directory descriptor, never resolving outside that directory and never following a link.
//
// Paths given here are relative, "/"-separated sequences of plain names (the caller checks the
// names). Opening below a directory refuses symbolic links anywhere on the way (ELOOP), and
// refuses crossing into another mount, bind mounts included (EXDEV). Every descriptor is
// O_CLOEXEC. Failures are the system's errno.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace brisvale::platform {

template <typename T>
using OsResult = std::expected<T, OsError>;

enum class EntryType { Regular, Directory, Symlink, Other };

struct UnixTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool operator==(const UnixTime&) const = default;
};

// What statx reports for one entry (never following a final link).
struct EntryStat {
  EntryType type = EntryType::Other;
  uint64_t size = 0;
  UnixTime modified;
  // The birth time where the filesystem records one, else the last-write time.
  UnixTime created;
  // The last change of the entry's contents or metadata (ctime), which no call can set back.
  UnixTime changed;
  uint64_t device = 0;
  uint64_t inode = 0;
  // The entry is the root of a mount (a bind mount counts).
  bool mount_root = false;
  // The id of the mount the entry was reached through; 0 where the kernel does not report it.
  uint64_t mount_id = 0;

  bool same_entry(const EntryStat& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same mount, as far as both stats tell: a descriptor kept on a mount that was detached
  // still names the same entry, but nothing moves between it and the mount now at the path.
  bool same_mount(const EntryStat& other) const {
    return mount_id == 0 || other.mount_id == 0 || mount_id == other.mount_id;
  }
};

// Metadata of `relative` below `dir` without following a final link. Links and mounts on the way
// to its parent are refused like in open_beneath; an empty path names `dir` itself.
OsResult<EntryStat> stat_beneath(int dir, std::string_view relative);

// Metadata of an open descriptor.
OsResult<EntryStat> stat_fd(int fd);

// Metadata of an absolute path, following links (kFollow) or not for the final part.
enum class FollowLinks { No, Yes };
OsResult<EntryStat> stat_path(const std::filesystem::path& path, FollowLinks follow);

// Opens `relative` below `dir` with `flags` (O_CLOEXEC is added; a final link is refused with
// ELOOP like every other). Uses openat2
// with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS|RESOLVE_NO_MAGICLINKS|RESOLVE_NO_XDEV, and the
// component walk where the kernel lacks openat2.
OsResult<UniqueFd> open_beneath(int dir, std::string_view relative, int flags);

// The component walk on its own: each part opened with O_NOFOLLOW, mounts refused.
OsResult<UniqueFd> open_beneath_by_walk(int dir, std::string_view relative, int flags);

// Opens an absolute path as given (links followed), O_CLOEXEC added.
OsResult<UniqueFd> open_path(const std::filesystem::path& path, int flags);

// The absolute path the kernel reports for an open descriptor (/proc/self/fd), refused (ENOENT)
// when the entry was deleted or the text no longer names the same entry.
OsResult<std::filesystem::path> canonical_path_of(int fd);

// A second descriptor of the same open entry.
OsResult<UniqueFd> duplicate_fd(int fd);

// Creates the directory `name` directly in `dir`.
OsResult<void> make_directory_at(int dir, std::string_view name);

// What a failed no-replace move left. BothNames: the link form linked the new name, and the old
// name could neither be shown gone nor the new one taken back (a drive that refuses every unlink,
// or one that could not be looked at after the unlink failed), so the file may have both names;
// `code` is the unlink's errno. Placeholder: the placeholder form's rename failed and the empty
// file that reserved the new name could not be removed (or looked at), so it may still hold that
// name; the file itself did not move, and `code` is the rename's errno.
enum class MoveLeft : uint8_t { NothingMoved, BothNames, Placeholder };

struct MoveError : OsError {
  MoveLeft left = MoveLeft::NothingMoved;

  MoveError(OsError os = {}, MoveLeft left_behind = MoveLeft::NothingMoved) : OsError(os), left(left_behind) {}
};

template <typename T>
using MoveResult = std::expected<T, MoveError>;

// Told of the empty file that the placeholder form has just made under the new name, before the
// rename over it, so that the caller can record what tells it apart (its inode and last-write
// time). False stops the move there: the placeholder goes again and the move fails with
// ECANCELED, nothing moved (or MoveLeft::Placeholder when the placeholder could not go).
using PlaceholderMade = std::function<bool(const EntryStat& placeholder)>;

// Moves `from_dir/from_name` to `to_dir/to_name` without ever replacing an existing entry
// (renameat2 RENAME_NOREPLACE; link + unlink where the filesystem lacks it; where it has no hard
// links either, a rename over an empty placeholder created exclusively) and flushes both
// directories. EEXIST: the target was taken, nothing moved. EXDEV: another filesystem, nothing
// copied. EOPNOTSUPP: the filesystem offers none of the three ways, nothing moved. A failure means
// nothing moved, with two exceptions: in the link form, once the new name was linked, any end but
// the old name gone or the new one taken back leaves both names (MoveLeft::BothNames); in the
// placeholder form, a placeholder that could not be removed stays (MoveLeft::Placeholder). Once
// the entry has moved, a failed directory flush is not reported (the move stands, only its
// durability is in doubt).
MoveResult<void> rename_no_replace(int from_dir, std::string_view from_name, int to_dir,
                                   std::string_view to_name, const PlaceholderMade& made = {});

// The link + unlink form of rename_no_replace on its own (no flush). When the unlink of the old
// name reports a failure, the move is done if the old name is gone; the new name is taken back
// only while the old one still holds the same file; otherwise both names stay (BothNames).
MoveResult<void> rename_no_replace_by_link(int from_dir, std::string_view from_name, int to_dir,
                                           std::string_view to_name);

// Removes `extra_dir/extra_name` only while it and `kept_dir/kept_name` are two names of one
// regular file (st_dev, st_ino), so the file keeps a name. True when the name was removed, false
// when the two do not hold the same file (one of them missing included).
OsResult<bool> remove_second_name(int kept_dir, std::string_view kept_name, int extra_dir,
                                  std::string_view extra_name);

// Removes `dir/name` only while it is an empty regular file: an empty file that reserved a name
// for a move which did not happen holds nothing, while anything else there may be a file's last
// name. True when the name was removed, false when it holds anything else or nothing.
OsResult<bool> remove_if_empty(int dir, std::string_view name);

// The same, only while the empty file is also the entry `reserved` was made of: the same inode,
// and the same last-write time, since a filesystem gives a freed inode number to the next file it
// makes. That is the one a move made to reserve the name, not one another program put there
// since. The device is not compared: `dir` is on the drive already, and a drive gets another
// device number each time it is mounted.
OsResult<bool> remove_if_empty(int dir, std::string_view name, const EntryStat& reserved);

// The same, only while `ours` accepts the empty file found there.
OsResult<bool> remove_if_empty(int dir, std::string_view name, const std::function<bool(const EntryStat&)>& ours);

// Whether `entry` is the entry `reserved` was made of, by the comparison above.
bool same_reservation(const EntryStat& entry, const EntryStat& reserved);

// The descriptor's current file position.
OsResult<uint64_t> file_position(int fd);

}  // namespace brisvale::platform
