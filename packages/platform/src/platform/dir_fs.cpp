#include "platform/dir_fs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/eintr.h"
#include "platform/file_io.h"
#include "platform/move_faults.h"
#include "platform/path_parts.h"
#include "platform/try.h"

namespace brisvale::platform {
namespace {

std::unexpected<OsError> fail(int code) { return std::unexpected(OsError{code}); }
std::unexpected<OsError> fail_errno() { return fail(errno); }

UnixTime unix_time(const struct statx_timestamp& t) {
  return UnixTime{static_cast<int64_t>(t.tv_sec), t.tv_nsec};
}

EntryType entry_type(uint16_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return EntryType::Regular;
    case S_IFDIR: return EntryType::Directory;
    case S_IFLNK: return EntryType::Symlink;
    default: return EntryType::Other;
  }
}

OsResult<EntryStat> stat_raw(int dir, const char* path, int flags) {
  struct statx sx {};
  if (::statx(dir, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &sx) != 0) {
    return fail_errno();
  }
  EntryStat st;
  st.type = entry_type(sx.stx_mode);
  st.size = sx.stx_size;
  st.modified = unix_time(sx.stx_mtime);
  st.created = (sx.stx_mask & STATX_BTIME) ? unix_time(sx.stx_btime) : st.modified;
  st.changed = unix_time(sx.stx_ctime);
  st.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.inode = sx.stx_ino;
  st.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                  (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  st.mount_id = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
  return st;
}

// A child entry met on the way counts as another mount when the kernel marks it as a mount root
// or when it lies on another device than its parent.
bool crosses_mount(const EntryStat& parent, const EntryStat& child) {
  return child.mount_root || child.device != parent.device;
}

std::atomic<bool> g_openat2_missing{false};

}  // namespace

OsResult<EntryStat> stat_fd(int fd) { return stat_raw(fd, "", AT_EMPTY_PATH); }

OsResult<EntryStat> stat_path(const std::filesystem::path& path, FollowLinks follow) {
  return stat_raw(AT_FDCWD, path.c_str(), follow == FollowLinks::Yes ? 0 : AT_SYMLINK_NOFOLLOW);
}

OsResult<EntryStat> stat_beneath(int dir, std::string_view relative) {
  if (relative.empty()) return stat_fd(dir);
  const auto [parent_path, name] = split_at_last_slash(relative);
  UniqueFd parent_fd;
  int parent = dir;
  if (!parent_path.empty()) {
    parent_fd = BRISVALE_TRY(open_beneath(dir, parent_path, O_PATH | O_DIRECTORY));
    parent = parent_fd.get();
  }
  const std::string name_text(name);
  EntryStat child = BRISVALE_TRY(stat_raw(parent, name_text.c_str(), AT_SYMLINK_NOFOLLOW));
  const EntryStat parent_stat = BRISVALE_TRY(stat_fd(parent));
  // A symbolic link reports its own device; only directories and files can be mount roots.
  if (child.type != EntryType::Symlink && crosses_mount(parent_stat, child)) child.mount_root = true;
  return child;
}

OsResult<UniqueFd> open_beneath(int dir, std::string_view relative, int flags) {
  if (!g_openat2_missing.load(std::memory_order_relaxed)) {
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    struct open_how how {};
    // No O_NOFOLLOW here: with O_PATH it would hand out the link itself, while RESOLVE_NO_SYMLINKS
    // refuses a final link with ELOOP as it refuses every other one.
    how.flags = static_cast<uint64_t>((flags | O_CLOEXEC) & ~O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    // EAGAIN comes only from a concurrent rename racing the lookup; a few retries settle it.
    for (int attempt = 0;; ++attempt) {
      const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
      if (fd >= 0) return UniqueFd(static_cast<int>(fd));
      if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
      if (errno != ENOSYS) return fail_errno();
      g_openat2_missing.store(true, std::memory_order_relaxed);
      break;
    }
  }
  return open_beneath_by_walk(dir, relative, flags);
}

OsResult<UniqueFd> open_beneath_by_walk(int dir, std::string_view relative, int flags) {
  EntryStat parent = BRISVALE_TRY(stat_fd(dir));
  if (relative.empty()) relative = ".";
  UniqueFd current;
  int at = dir;
  // Each part is opened with O_NOFOLLOW and checked before the next one is looked up below it.
  for (;;) {
    const size_t slash = relative.find('/');
    const bool last = slash == std::string_view::npos;
    std::string_view name = last ? relative : relative.substr(0, slash);
    relative = last ? std::string_view{} : relative.substr(slash + 1);
    if (name.empty() && !last) continue;
    if (name.empty()) name = ".";
    const std::string part(name);
    if (part == "..") return fail(EXDEV);
    if (part == "." && !last) continue;
    const int part_flags = last ? flags : O_PATH;
    const int fd = ::openat(at, part.c_str(), part_flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      const int code = errno;
      // O_DIRECTORY reports a final link as "not a directory"; a link is refused as a link.
      if (code == ENOTDIR) {
        auto st = stat_raw(at, part.c_str(), AT_SYMLINK_NOFOLLOW);
        if (st && st->type == EntryType::Symlink) return fail(ELOOP);
      }
      return fail(code);
    }
    UniqueFd next(fd);
    const EntryStat st = BRISVALE_TRY(stat_fd(next.get()));
    if (st.type == EntryType::Symlink) return fail(ELOOP);
    if (part != "." && crosses_mount(parent, st)) return fail(EXDEV);
    if (!last && st.type != EntryType::Directory) return fail(ENOTDIR);
    if (last) return next;
    parent = st;
    current = std::move(next);
    at = current.get();
  }
}

OsResult<UniqueFd> open_path(const std::filesystem::path& path, int flags) {
  const int fd = retry_on_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC); });
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

OsResult<std::filesystem::path> canonical_path_of(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string text(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
    if (n < 0) return fail_errno();
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      break;
    }
    text.resize(text.size() * 2);
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.empty() || text.front() != '/' || text.ends_with(kDeleted)) return fail(ENOENT);
  const EntryStat by_path = BRISVALE_TRY(stat_path(text, FollowLinks::No));
  const EntryStat by_fd = BRISVALE_TRY(stat_fd(fd));
  if (!by_path.same_entry(by_fd)) return fail(ENOENT);
  return std::filesystem::path(std::move(text));
}

OsResult<UniqueFd> duplicate_fd(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail_errno();
  return UniqueFd(copy);
}

OsResult<void> make_directory_at(int dir, std::string_view name) {
  const std::string text(name);
  if (::mkdirat(dir, text.c_str(), 0777) != 0) return fail_errno();
  return {};
}

namespace {

int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to) {
  if (injected_no_replace_refusal()) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}

// 0, or the errno the link reported.
int link_new_name(int from_dir, const char* from, int to_dir, const char* to) {
  if (const int refused = injected_link_refusal()) return refused;
  return ::linkat(from_dir, from, to_dir, to, 0) == 0 ? 0 : errno;
}

// 0, or the errno the unlink reported.
int unlink_old_name(int dir, const char* name) {
  if (const UnlinkOldName injected = injected_unlink_old_name()) return injected(dir, name);
  return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
}

// The second half of the link form: the new name holds the file, and the old one goes.
MoveResult<void> drop_old_name(int from_dir, const char* from, int to_dir, const char* to) {
  const int code = unlink_old_name(from_dir, from);
  if (code == 0) return {};
  // On a network filesystem an unlink can report a failure after it took effect (a retransmitted
  // remove, a soft mount's time-out). With the old name gone the move is done; taking the new
  // name back then would remove the file's last name.
  auto old_entry = stat_raw(from_dir, from, AT_SYMLINK_NOFOLLOW);
  if (!old_entry && old_entry.error().code == ENOENT) return {};
  // The new name stands. Only a take-back while the old name still holds the same file leaves
  // nothing moved; any other end (the old name holds another file, or a name cannot be looked at,
  // as when a FUSE daemon died after the link) may leave the file under both names.
  const auto both_names = std::unexpected(MoveError(OsError{code}, MoveLeft::BothNames));
  if (!old_entry) return both_names;
  auto new_entry = stat_raw(to_dir, to, AT_SYMLINK_NOFOLLOW);
  if (!new_entry && new_entry.error().code == ENOENT) return fail(code);  // the new name went already
  if (!new_entry || !old_entry->same_entry(*new_entry) || ::unlinkat(to_dir, to, 0) != 0) return both_names;
  return fail(code);
}

// How a filesystem without hard links (exFAT, FAT) answers a link.
bool lacks_hard_links(int code) { return code == EPERM || code == EOPNOTSUPP || code == ENOSYS; }

// How a filesystem answers an exclusive create it cannot make; EPERM only counts here because the
// same filesystem has just refused a hard link as unsupported.
bool lacks_exclusive_create(int code) {
  return code == EPERM || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL;
}

// An empty file created exclusively under the new name, holding that name for the move. Unless
// released, it is removed when this object goes, as long as the name still holds it.
class Placeholder {
 public:
  static MoveResult<Placeholder> reserve(int dir, const char* name) {
    if (const int refused = injected_exclusive_create_refusal()) return fail(refused);
    // Closed again before the rename: a FUSE filesystem keeps a replaced file that is still open
    // under a hidden name of its own until it is closed.
    UniqueFd file(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return fail_errno();
    auto made = stat_fd(file.get());
    if (!made) {
      // Created by this call a moment ago; when it cannot go, it may still hold the name.
      const bool removed = ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
      return std::unexpected(MoveError(made.error(), removed ? MoveLeft::NothingMoved : MoveLeft::Placeholder));
    }
    return Placeholder(dir, name, *made);
  }
  Placeholder(Placeholder&& other) noexcept
      : dir_(other.dir_), name_(std::move(other.name_)), made_(other.made_), held_(std::exchange(other.held_, false)) {}
  Placeholder& operator=(Placeholder&&) = delete;
  Placeholder(const Placeholder&) = delete;
  Placeholder& operator=(const Placeholder&) = delete;
  ~Placeholder() {
    if (held_) (void)remove();
  }

  // Whether the name no longer holds the placeholder: removed now, or not ours (another program's
  // file, or nothing). False while it may still be there: its removal or the look at it failed.
  bool remove() {
    held_ = false;
    auto holds = still_holds_the_name();
    if (!holds) return false;
    return !*holds || ::unlinkat(dir_, name_.c_str(), 0) == 0 || errno == ENOENT;
  }

  // Whether the name still holds the empty file made here, not one another program put in its
  // place (or nothing).
  OsResult<bool> still_holds_the_name() const {
    auto now = stat_raw(dir_, name_.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!now) return now.error().code == ENOENT ? OsResult<bool>(false) : std::unexpected(now.error());
    return now->type == EntryType::Regular && now->same_entry(made_) && now->size == 0;
  }

  // The name now belongs to the moved file.
  void release() { held_ = false; }

  const EntryStat& made() const { return made_; }

 private:
  Placeholder(int dir, const char* name, const EntryStat& made) : dir_(dir), name_(name), made_(made) {}

  int dir_;
  std::string name_;
  EntryStat made_;
  bool held_ = true;
};

// The form for a filesystem that has neither a no-replace rename nor hard links: the new name is
// reserved by an exclusive create, and the file is renamed over that empty placeholder. The check
// that the name still holds the placeholder and the rename are two calls: a program that replaces
// the placeholder with a file of its own between them has that file replaced by ours. No call
// closes that window on such a filesystem; it is two system calls wide, and only a program that
// writes over a name another has just created can fall into it. A failed rename moved nothing,
// and the placeholder goes again; one that cannot go (or be looked at) is reported as left, since
// an empty file under the new name would refuse every later move there.
// Some drivers of filesystems without hard links (FAT through FUSE) stamp the time of a rename
// into the file it moves. A photo keeps its own modification time wherever it is sorted to, and
// the move's check that it is still the reviewed file compares that time, so it is put back: only
// on the file the rename just moved (same inode and size), and best effort, since the check after
// the move still finds a file whose time could not be put back.
void keep_modified_time(int to_dir, const char* to, const struct stat& before) {
  const platform::UniqueFd moved(::openat(to_dir, to, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now {};
  if (!moved.valid() || ::fstat(moved.get(), &now) != 0 || !S_ISREG(now.st_mode)) return;
  if (now.st_ino != before.st_ino || now.st_size != before.st_size) return;
  if (now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec) return;
  // Both times are given: a libfuse 2 driver may read a time that is left out as zero.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  (void)::futimens(moved.get(), times);
}

// A failed placeholder move: the placeholder went, or it may still hold the new name.
std::unexpected<MoveError> placeholder_move_failed(Placeholder& placeholder, OsError cause) {
  return std::unexpected(MoveError(cause, placeholder.remove() ? MoveLeft::NothingMoved : MoveLeft::Placeholder));
}

MoveResult<void> rename_no_replace_by_placeholder(int from_dir, const char* from, int to_dir, const char* to,
                                                  const PlaceholderMade& made) {
  auto placeholder = Placeholder::reserve(to_dir, to);
  if (!placeholder) {
    const MoveError& error = placeholder.error();
    if (error.left == MoveLeft::NothingMoved && lacks_exclusive_create(error.code)) return fail(EOPNOTSUPP);
    return std::unexpected(error);
  }
  if (made && !made(placeholder->made())) return placeholder_move_failed(*placeholder, OsError{ECANCELED});
  auto holds = placeholder->still_holds_the_name();
  if (!holds) return placeholder_move_failed(*placeholder, holds.error());
  if (!*holds) {
    placeholder->release();  // another program's file now, or none: not ours to remove
    return fail(EEXIST);
  }
  struct stat source {};
  const bool source_known = ::fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) == 0;
  if (::renameat(from_dir, from, to_dir, to) != 0) {
    const int code = errno;
    // As with an unlink, a network filesystem can report a failure after the rename took effect:
    // with the old name gone and the placeholder replaced, the file has moved.
    auto old_entry = stat_raw(from_dir, from, AT_SYMLINK_NOFOLLOW);
    if (code != ENOENT && !old_entry && old_entry.error().code == ENOENT &&
        !placeholder->still_holds_the_name().value_or(true)) {
      placeholder->release();
      return {};
    }
    return placeholder_move_failed(*placeholder, OsError{code});
  }
  placeholder->release();
  if (source_known) keep_modified_time(to_dir, to, source);
  return {};
}

// Where the no-replace rename is missing: link and unlink, or the placeholder form where hard
// links are missing too.
MoveResult<void> rename_no_replace_without_renameat2(int from_dir, const char* from, int to_dir, const char* to,
                                                     const PlaceholderMade& made) {
  const int linked = link_new_name(from_dir, from, to_dir, to);
  if (linked == 0) return drop_old_name(from_dir, from, to_dir, to);
  if (lacks_hard_links(linked)) return rename_no_replace_by_placeholder(from_dir, from, to_dir, to, made);
  return fail(linked);
}

}  // namespace

MoveResult<void> rename_no_replace_by_link(int from_dir, std::string_view from_name, int to_dir,
                                           std::string_view to_name) {
  const std::string from(from_name), to(to_name);
  if (const int linked = link_new_name(from_dir, from.c_str(), to_dir, to.c_str()); linked != 0) return fail(linked);
  return drop_old_name(from_dir, from.c_str(), to_dir, to.c_str());
}

MoveResult<void> rename_no_replace(int from_dir, std::string_view from_name, int to_dir,
                                   std::string_view to_name, const PlaceholderMade& made) {
  const std::string from(from_name), to(to_name);
  if (rename_without_replacing(from_dir, from.c_str(), to_dir, to.c_str()) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return fail_errno();
    BRISVALE_TRY(rename_no_replace_without_renameat2(from_dir, from.c_str(), to_dir, to.c_str(), made));
  }
  // The entry has moved. A failed flush cannot undo that, and callers rely on a failed move
  // having left both places as they were, so the flushes are best effort from here on.
  (void)sync_fd(to_dir);
  auto from_stat = stat_fd(from_dir);
  auto to_stat = stat_fd(to_dir);
  if (!from_stat || !to_stat || !from_stat->same_entry(*to_stat)) (void)sync_fd(from_dir);
  return {};
}

OsResult<bool> remove_second_name(int kept_dir, std::string_view kept_name, int extra_dir,
                                  std::string_view extra_name) {
  const std::string kept(kept_name), extra(extra_name);
  auto kept_entry = stat_raw(kept_dir, kept.c_str(), AT_SYMLINK_NOFOLLOW);
  auto extra_entry = stat_raw(extra_dir, extra.c_str(), AT_SYMLINK_NOFOLLOW);
  for (const auto* entry : {&kept_entry, &extra_entry}) {
    if (!*entry && entry->error().code != ENOENT) return std::unexpected(entry->error());
  }
  if (!kept_entry || !extra_entry || kept_entry->type != EntryType::Regular || !kept_entry->same_entry(*extra_entry)) {
    return false;
  }
  // Another program could put a file of its own under the extra name between the look and the
  // unlink; no call removes a name only while it holds a given inode, and the window is as small
  // as two system calls.
  if (::unlinkat(extra_dir, extra.c_str(), 0) != 0) return fail_errno();
  return true;
}

namespace {

// Removes `dir/name` while it is an empty regular file that `ours` accepts.
template <typename Ours>
OsResult<bool> remove_empty_file(int dir, std::string_view name, const Ours& ours) {
  const std::string text(name);
  auto entry = stat_raw(dir, text.c_str(), AT_SYMLINK_NOFOLLOW);
  if (!entry) return entry.error().code == ENOENT ? OsResult<bool>(false) : std::unexpected(entry.error());
  if (entry->type != EntryType::Regular || entry->size != 0 || !ours(*entry)) return false;
  // As in remove_second_name, the look and the unlink are two calls; another program that writes
  // a file of its own under this name between them loses it, in a window of two system calls.
  if (::unlinkat(dir, text.c_str(), 0) != 0) return errno == ENOENT ? OsResult<bool>(false) : fail_errno();
  return true;
}

}  // namespace

OsResult<bool> remove_if_empty(int dir, std::string_view name) {
  return remove_empty_file(dir, name, [](const EntryStat&) { return true; });
}

OsResult<bool> remove_if_empty(int dir, std::string_view name, const EntryStat& reserved) {
  return remove_empty_file(dir, name, [&](const EntryStat& entry) { return same_reservation(entry, reserved); });
}

OsResult<bool> remove_if_empty(int dir, std::string_view name, const std::function<bool(const EntryStat&)>& ours) {
  return remove_empty_file(dir, name, ours);
}

bool same_reservation(const EntryStat& entry, const EntryStat& reserved) {
  return entry.inode == reserved.inode && entry.modified == reserved.modified;
}

OsResult<uint64_t> file_position(int fd) {
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) return fail_errno();
  return static_cast<uint64_t>(position);
}

}  // namespace brisvale::platform
