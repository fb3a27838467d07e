#include "desktop/safety/authorized_folder.h"

#include <fcntl.h>

#include <cerrno>

#include "desktop/safety/relative_path.h"
#include "platform/dir_fs.h"
#include "platform/try.h"

namespace brisvale::desktop {
namespace {

using platform::EntryStat;
using platform::EntryType;
using platform::OsError;

// ensure_subfolder repeats its check after a lost creation race at most this often; a name that
// keeps appearing and vanishing is reported as the last "already exists" error.
constexpr int kEnsureSubfolderAttempts = 16;

FsSafetyError fs_safety_error_from_os(OsError error) { return FsSafetyError::io(error); }
// A failure of a call that changes the drive (mkdir, the move).
FsSafetyError fs_safety_error_from_write(OsError error) { return FsSafetyError::io_write(error); }
FsSafetyError io_code(int code) { return FsSafetyError::io(OsError{code}); }
FsSafetyError of(FsSafetyErrorKind kind) { return FsSafetyError::of(kind); }

// Errors of the directory-relative layer: a link on the way (ELOOP) or a mount crossed below the
// folder (EXDEV) is a link; everything else is the system error.
FsSafetyError fs_safety_error_from_beneath(OsError error) {
  if (error.code == ELOOP || error.code == EXDEV) return of(FsSafetyErrorKind::LinkNotAllowed);
  return fs_safety_error_from_os(error);
}

bool is_link(const EntryStat& st) { return st.type == EntryType::Symlink || st.mount_root; }

FsResult<std::vector<std::string>> relative_parts(const std::filesystem::path& relative) {
  auto parts = plain_parts(relative.native());
  if (!parts) return std::unexpected(of(FsSafetyErrorKind::InvalidRelativePath));
  return std::move(*parts);
}

enum class EveryPart { AnyType, Directory };

// Reads every prefix of the path through the folder's descriptor without following links; the
// walk stops at the first failure. Returns the metadata of the whole path.
FsResult<EntryStat> walk_parts(const AuthorizedFolder& folder, const std::vector<std::string>& parts,
                               EveryPart every_part) {
  EntryStat last;
  std::string so_far;
  for (const auto& part : parts) {
    if (!so_far.empty()) so_far += '/';
    so_far += part;
    const EntryStat st =
        BRISVALE_TRY_MAP(platform::stat_beneath(folder.dir->get(), so_far), fs_safety_error_from_beneath);
    if (is_link(st)) return std::unexpected(of(FsSafetyErrorKind::LinkNotAllowed));
    if (every_part == EveryPart::Directory && st.type != EntryType::Directory) {
      return std::unexpected(of(FsSafetyErrorKind::NotADirectory));
    }
    last = st;
  }
  return last;
}

}  // namespace

FsResult<void> check_folder_in_place(const AuthorizedFolder& folder) {
  const EntryStat by_path =
      BRISVALE_TRY_MAP(platform::stat_path(folder.path, platform::FollowLinks::No), fs_safety_error_from_os);
  if (by_path.type == EntryType::Symlink) return std::unexpected(of(FsSafetyErrorKind::LinkNotAllowed));
  const EntryStat by_fd = BRISVALE_TRY_MAP(platform::stat_fd(folder.dir->get()), fs_safety_error_from_os);
  if (!by_path.same_entry(by_fd) || !by_path.same_mount(by_fd)) return std::unexpected(io_code(ENOENT));
  return {};
}

FsResult<AuthorizedFolder> open_authorized_folder(const std::filesystem::path& path) {
  const platform::UniqueFd located = BRISVALE_TRY_MAP(platform::open_path(path, O_PATH), fs_safety_error_from_os);
  std::filesystem::path canonical =
      BRISVALE_TRY_MAP(platform::canonical_path_of(located.get()), fs_safety_error_from_os);

  auto followed = platform::stat_path(canonical, platform::FollowLinks::Yes);
  if (!followed || followed->type != EntryType::Directory) {
    return std::unexpected(of(FsSafetyErrorKind::NotADirectory));
  }

  platform::UniqueFd dir = BRISVALE_TRY_MAP(platform::open_path(canonical, O_RDONLY | O_DIRECTORY | O_NOFOLLOW),
                                            fs_safety_error_from_os);
  const EntryStat held = BRISVALE_TRY_MAP(platform::stat_fd(dir.get()), fs_safety_error_from_os);
  if (held.type != EntryType::Directory) return std::unexpected(io_code(ENOTDIR));
  // The name was swapped for another directory between the two opens.
  if (!held.same_entry(*followed)) return std::unexpected(io_code(ENOENT));
  return AuthorizedFolder{std::move(canonical), platform::share_fd(std::move(dir))};
}

FsResult<AuthorizedFolder> reopen_folder_in_place(const AuthorizedFolder& held) {
  AuthorizedFolder reopened = BRISVALE_TRY(open_authorized_folder(held.path));
  const EntryStat old_dir = BRISVALE_TRY_MAP(platform::stat_fd(held.dir->get()), fs_safety_error_from_os);
  const EntryStat new_dir = BRISVALE_TRY_MAP(platform::stat_fd(reopened.dir->get()), fs_safety_error_from_os);
  if (reopened.path != held.path || !old_dir.same_entry(new_dir)) return std::unexpected(io_code(ENOENT));
  return reopened;
}

FsResult<std::filesystem::path> resolve_in_folder(const AuthorizedFolder& folder,
                                                  const std::filesystem::path& relative,
                                                  AllowEmpty allow_empty) {
  if (relative.empty() && allow_empty == AllowEmpty::No) {
    return std::unexpected(of(FsSafetyErrorKind::InvalidRelativePath));
  }
  const auto parts = BRISVALE_TRY(relative_parts(relative));
  BRISVALE_TRY(check_folder_in_place(folder));
  BRISVALE_TRY(walk_parts(folder, parts, EveryPart::AnyType));

  const platform::UniqueFd opened = BRISVALE_TRY_MAP(
      platform::open_beneath(folder.dir->get(), join_parts(parts), O_PATH), fs_safety_error_from_beneath);
  std::filesystem::path canonical =
      BRISVALE_TRY_MAP(platform::canonical_path_of(opened.get()), fs_safety_error_from_os);
  if (!path_starts_with(canonical, folder.path)) {
    return std::unexpected(of(FsSafetyErrorKind::OutsideAuthorizedFolder));
  }
  return canonical;
}

FsResult<platform::UniqueFd> open_file_in_folder(const AuthorizedFolder& folder,
                                                 const std::filesystem::path& relative) {
  const auto parts = BRISVALE_TRY(relative_parts(relative));
  const std::string joined = join_parts(parts);

  const EntryStat entry =
      BRISVALE_TRY_MAP(platform::stat_beneath(folder.dir->get(), joined), fs_safety_error_from_beneath);
  if (is_link(entry)) return std::unexpected(of(FsSafetyErrorKind::LinkNotAllowed));
  if (entry.type != EntryType::Regular) return std::unexpected(of(FsSafetyErrorKind::NotAFile));

  // O_NONBLOCK: should a FIFO take the file's place after the check, opening it must not wait for
  // a writer; the type check below then refuses it.
  platform::UniqueFd file = BRISVALE_TRY_MAP(
      platform::open_beneath(folder.dir->get(), joined, O_RDONLY | O_NONBLOCK | O_NOCTTY), fs_safety_error_from_beneath);
  const EntryStat held = BRISVALE_TRY_MAP(platform::stat_fd(file.get()), fs_safety_error_from_os);
  if (held.type == EntryType::Symlink) return std::unexpected(of(FsSafetyErrorKind::LinkNotAllowed));
  if (held.type != EntryType::Regular) return std::unexpected(of(FsSafetyErrorKind::NotAFile));
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(fs_safety_error_from_os(platform::last_os_error()));
  }
  return file;
}

FsResult<void> ensure_subfolder(const AuthorizedFolder& folder, std::string_view name) {
  FsSafetyError lost_race = io_code(EEXIST);
  for (int attempt = 0; attempt < kEnsureSubfolderAttempts; ++attempt) {
    BRISVALE_TRY(validate_file_name(name));
    auto entry = platform::stat_beneath(folder.dir->get(), name);
    if (entry) {
      BRISVALE_TRY(check_folder_in_place(folder));
      if (is_link(*entry)) return std::unexpected(of(FsSafetyErrorKind::LinkNotAllowed));
      if (entry->type != EntryType::Directory) return std::unexpected(of(FsSafetyErrorKind::NotADirectory));
      return {};
    }
    if (entry.error().kind() != platform::OsErrorKind::NotFound) {
      return std::unexpected(fs_safety_error_from_os(entry.error()));
    }
    auto made = platform::make_directory_at(folder.dir->get(), name);
    if (made) return {};
    if (made.error().kind() != platform::OsErrorKind::AlreadyExists) {
      return std::unexpected(fs_safety_error_from_write(made.error()));
    }
    lost_race = fs_safety_error_from_os(made.error());
  }
  return std::unexpected(lost_race);
}

FsResult<void> move_no_replace(const AuthorizedFolder& source, std::string_view source_name,
                               const AuthorizedFolder& target, std::string_view target_name,
                               const platform::PlaceholderMade& made) {
  if (!is_single_plain_name(source_name) || !is_single_plain_name(target_name)) {
    return std::unexpected(of(FsSafetyErrorKind::InvalidFilename));
  }
  BRISVALE_TRY(check_folder_in_place(source));
  BRISVALE_TRY(check_folder_in_place(target));
  BRISVALE_TRY_MAP(platform::rename_no_replace(source.dir->get(), source_name, target.dir->get(), target_name, made),
                   fs_safety_error_from_move);
  return {};
}

namespace {

struct PlaceBeneath {
  AuthorizedFolder parent;
  std::string name;
};

FsResult<PlaceBeneath> place_beneath(const AuthorizedFolder& folder, const std::filesystem::path& relative) {
  auto place = split_parent_and_name(relative.native());
  if (!place) return std::unexpected(of(FsSafetyErrorKind::InvalidFilename));
  AuthorizedFolder parent = BRISVALE_TRY(open_subfolder(folder, place->parent));
  return PlaceBeneath{std::move(parent), std::move(place->name)};
}

}  // namespace

FsResult<bool> remove_second_name(const AuthorizedFolder& kept_folder, const std::filesystem::path& kept,
                                  const AuthorizedFolder& extra_folder, const std::filesystem::path& extra) {
  const PlaceBeneath kept_place = BRISVALE_TRY(place_beneath(kept_folder, kept));
  const PlaceBeneath extra_place = BRISVALE_TRY(place_beneath(extra_folder, extra));
  return BRISVALE_TRY_MAP(platform::remove_second_name(kept_place.parent.dir->get(), kept_place.name,
                                                       extra_place.parent.dir->get(), extra_place.name),
                          fs_safety_error_from_os);
}

FsResult<AuthorizedFolder> open_subfolder(const AuthorizedFolder& folder,
                                          const std::filesystem::path& relative) {
  const auto parts = BRISVALE_TRY(relative_parts(relative));
  if (parts.empty()) {
    platform::UniqueFd copy = BRISVALE_TRY_MAP(platform::duplicate_fd(folder.dir->get()), fs_safety_error_from_os);
    return AuthorizedFolder{folder.path, platform::share_fd(std::move(copy))};
  }
  BRISVALE_TRY(check_folder_in_place(folder));
  BRISVALE_TRY(walk_parts(folder, parts, EveryPart::Directory));
  const std::string joined = join_parts(parts);
  platform::UniqueFd dir = BRISVALE_TRY_MAP(platform::open_beneath(folder.dir->get(), joined, O_RDONLY | O_DIRECTORY),
                                            fs_safety_error_from_beneath);
  return AuthorizedFolder{folder.path / joined, platform::share_fd(std::move(dir))};
}

}  // namespace brisvale::desktop
