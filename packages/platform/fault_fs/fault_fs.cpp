// fault_fs: a FUSE passthrough for tests of a photo drive that refuses chosen calls.
//
//   fault_fs BACKING_DIR MOUNT_POINT CONTROL_FILE
//
// Everything below MOUNT_POINT is BACKING_DIR, until CONTROL_FILE says otherwise. The control
// file lies outside both and is read again at every call, so a test changes the drive's answers
// by rewriting it (write a temporary file, rename it over). Each line is
//
//   CALL ERRNO [SUFFIX]
//
// CALL is one of link, unlink, rename, noreplace, create, write, flush, fsync, mkdir, utimens, lost; ERRNO a name such
// as EIO or EPERM. The call then fails with that errno, only for paths ending in SUFFIX when one
// is given (the rest of the line, spaces included). `noreplace` refuses a rename that asks not to replace its target (RENAME_NOREPLACE), as
// mounts without that flag do (they answer EINVAL); `create` refuses the creation of a new file
// (an exclusive create included). `fsync` covers files and directories. `lost` refuses every look
// at a path (its attributes) once an unlink of that path was refused while the `lost` line was
// there, as a drive whose daemon died between two calls. ERRNO `hold` (for link, unlink, rename,
// create, write, fsync of a file, mkdir and utimens, and for CALL `read`, which is refused no
// other way) stops the call while the line stays in the control file: the daemon
// writes the path to CONTROL_FILE.held, waits, then answers the call as the control file says by
// then, and removes CONTROL_FILE.held. A test can so stop the program at the very moment a call
// reaches the drive (and kill it there).
// A missing or empty control file refuses nothing.
//
// It runs in the foreground and single-threaded, so calls are answered one at a time in the
// order they come; it ends when the mount is unmounted, or when the test that started it ends. Inode numbers are the backing files'
// own, so two names of one file show the same (st_dev, st_ino), and nothing is cached by the
// kernel, so every call reaches the control file.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

int g_backing = -1;
std::string g_control;

struct ErrnoName {
  std::string_view name;
  int code;
};
constexpr ErrnoName kErrnoNames[] = {
    {"EIO", EIO},         {"EPERM", EPERM},   {"EACCES", EACCES},     {"EINVAL", EINVAL},
    {"ENOSPC", ENOSPC},   {"EROFS", EROFS},   {"ENOSYS", ENOSYS},     {"EOPNOTSUPP", EOPNOTSUPP},
    {"EEXIST", EEXIST},   {"ENOENT", ENOENT}, {"EMLINK", EMLINK},     {"EDQUOT", EDQUOT},
};

std::optional<int> errno_named(std::string_view name) {
  for (const ErrnoName& entry : kErrnoNames) {
    if (entry.name == name) return entry.code;
  }
  return std::nullopt;
}

// The errno the control file asks `call` on `path` to fail with, or 0.
int injected(std::string_view call, std::string_view path) {
  std::ifstream control(g_control);
  std::string line;
  while (std::getline(control, line)) {
    std::istringstream words(line);
    std::string name, code, suffix;
    if (!(words >> name >> code) || name != call) continue;
    std::getline(words >> std::ws, suffix);
    if (!suffix.empty() && !path.ends_with(suffix)) continue;
    if (const auto value = errno_named(code)) return *value;
  }
  return 0;
}

// Whether the control file holds `call` on `path` (a line "CALL hold [SUFFIX]").
bool held(std::string_view call, std::string_view path) {
  std::ifstream control(g_control);
  std::string line;
  while (std::getline(control, line)) {
    std::istringstream words(line);
    std::string name, code, suffix;
    if (!(words >> name >> code) || name != call || code != "hold") continue;
    std::getline(words >> std::ws, suffix);
    if (suffix.empty() || path.ends_with(suffix)) return true;
  }
  return false;
}

// Waits while the control file holds the call, telling the test where it waits.
void wait_while_held(std::string_view call, std::string_view path) {
  if (!held(call, path)) return;
  const std::string marker = g_control + ".held";
  {
    std::ofstream out(marker + ".next", std::ios::trunc);
    out << path;
  }
  std::rename((marker + ".next").c_str(), marker.c_str());
  while (held(call, path)) ::usleep(2000);
  std::remove(marker.c_str());
}

// Paths whose unlink was refused, for `lost`.
std::vector<std::string> g_unlink_refused;

// The path beneath the backing folder: "/" is the folder itself.
const char* rel(const char* path) { return path[1] == '\0' ? "." : path + 1; }

int result(int rc) { return rc == 0 ? 0 : -errno; }

int fs_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  for (const std::string& refused : g_unlink_refused) {
    if (refused != path) continue;
    if (const int code = injected("lost", path)) return -code;
  }
  if (fi != nullptr) return result(::fstat(static_cast<int>(fi->fh), st));
  return result(::fstatat(g_backing, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int fs_readlink(const char* path, char* buffer, size_t size) {
  const ssize_t n = ::readlinkat(g_backing, rel(path), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int fs_mkdir(const char* path, mode_t mode) {
  wait_while_held("mkdir", path);
  if (const int code = injected("mkdir", path)) return -code;
  return result(::mkdirat(g_backing, rel(path), mode));
}

int fs_unlink(const char* path) {
  wait_while_held("unlink", path);
  if (const int code = injected("unlink", path)) {
    if (injected("lost", path) != 0) g_unlink_refused.emplace_back(path);
    return -code;
  }
  return result(::unlinkat(g_backing, rel(path), 0));
}

int fs_rmdir(const char* path) { return result(::unlinkat(g_backing, rel(path), AT_REMOVEDIR)); }

int fs_symlink(const char* target, const char* path) { return result(::symlinkat(target, g_backing, rel(path))); }

int fs_rename(const char* from, const char* to, unsigned int flags) {
  // Refused at once, never held: a drive without the no-replace rename changes nothing here, and a
  // hold is for the rename that would.
  if ((flags & RENAME_NOREPLACE) != 0) {
    if (const int code = injected("noreplace", to)) return -code;
  }
  wait_while_held("rename", to);
  if (const int code = injected("rename", to)) return -code;
  return result(::renameat2(g_backing, rel(from), g_backing, rel(to), flags));
}

int fs_link(const char* from, const char* to) {
  wait_while_held("link", to);
  if (const int code = injected("link", to)) return -code;
  return result(::linkat(g_backing, rel(from), g_backing, rel(to), 0));
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi != nullptr) return result(::fchmod(static_cast<int>(fi->fh), mode));
  return result(::fchmodat(g_backing, rel(path), mode, 0));
}

int fs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  if (fi != nullptr) return result(::fchown(static_cast<int>(fi->fh), uid, gid));
  return result(::fchownat(g_backing, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int fs_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return result(::ftruncate(static_cast<int>(fi->fh), size));
  const int fd = ::openat(g_backing, rel(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int rc = result(::ftruncate(fd, size));
  ::close(fd);
  return rc;
}

int fs_utimens(const char* path, const struct timespec times[2], fuse_file_info* fi) {
  if (path != nullptr) wait_while_held("utimens", path);
  if (const int code = injected("utimens", path != nullptr ? path : "")) return -code;
  if (fi != nullptr) return result(::futimens(static_cast<int>(fi->fh), times));
  return result(::utimensat(g_backing, rel(path), times, AT_SYMLINK_NOFOLLOW));
}

int fs_open(const char* path, fuse_file_info* fi) {
  const int fd = ::openat(g_backing, rel(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int fs_create(const char* path, mode_t mode, fuse_file_info* fi) {
  wait_while_held("create", path);
  if (const int code = injected("create", path)) return -code;
  const int fd = ::openat(g_backing, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int fs_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (path != nullptr) wait_while_held("read", path);
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fs_write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (path != nullptr) wait_while_held("write", path);
  if (const int code = injected("write", path != nullptr ? path : "")) return -code;
  const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fs_statfs(const char*, struct statvfs* st) { return result(::fstatvfs(g_backing, st)); }

int fs_flush(const char* path, fuse_file_info*) {
  if (const int code = injected("flush", path != nullptr ? path : "")) return -code;
  return 0;
}

int fs_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int fs_fsync(const char* path, int datasync, fuse_file_info* fi) {
  if (path != nullptr) wait_while_held("fsync", path);
  if (const int code = injected("fsync", path != nullptr ? path : "")) return -code;
  const int fd = static_cast<int>(fi->fh);
  return result(datasync != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int fs_opendir(const char* path, fuse_file_info* fi) {
  const int fd = ::openat(g_backing, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(fd);
    return -code;
  }
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

DIR* dir_of(fuse_file_info* fi) { return reinterpret_cast<DIR*>(fi->fh); }

int fs_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  DIR* dir = dir_of(fi);
  ::rewinddir(dir);
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) return 0;
  }
  return -errno;
}

int fs_releasedir(const char*, fuse_file_info* fi) {
  ::closedir(dir_of(fi));
  return 0;
}

int fs_fsyncdir(const char* path, int, fuse_file_info* fi) {
  if (const int code = injected("fsync", path != nullptr ? path : "")) return -code;
  return result(::fsync(::dirfd(dir_of(fi))));
}

void* fs_init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  // Unlinking an open file removes it at once instead of hiding it under another name.
  config->hard_remove = 1;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->kernel_cache = 0;
  return nullptr;
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = fs_init;
  ops.getattr = fs_getattr;
  ops.readlink = fs_readlink;
  ops.mkdir = fs_mkdir;
  ops.unlink = fs_unlink;
  ops.rmdir = fs_rmdir;
  ops.symlink = fs_symlink;
  ops.rename = fs_rename;
  ops.link = fs_link;
  ops.chmod = fs_chmod;
  ops.chown = fs_chown;
  ops.truncate = fs_truncate;
  ops.utimens = fs_utimens;
  ops.open = fs_open;
  ops.create = fs_create;
  ops.read = fs_read;
  ops.write = fs_write;
  ops.statfs = fs_statfs;
  ops.flush = fs_flush;
  ops.release = fs_release;
  ops.fsync = fs_fsync;
  ops.opendir = fs_opendir;
  ops.readdir = fs_readdir;
  ops.releasedir = fs_releasedir;
  ops.fsyncdir = fs_fsyncdir;
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fault_fs BACKING_DIR MOUNT_POINT CONTROL_FILE\n");
    return 2;
  }
  // A test killed before its cleanup ran cannot unmount its drive: the daemon then ends itself,
  // and libfuse unmounts as it ends.
  const pid_t test = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != test) return 1;
  g_backing = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_backing < 0) {
    std::fprintf(stderr, "fault_fs: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  g_control = argv[3];
  std::vector<std::string> words = {argv[0], "-f", "-s", "-o", "fsname=fault_fs,subtype=fault_fs", argv[2]};
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  const fuse_operations ops = operations();
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
