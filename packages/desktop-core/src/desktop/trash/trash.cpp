#include "desktop/trash/trash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "desktop/safety/relative_path.h"
#include "desktop/trash/trash_names.h"
#include "desktop/trash/volume_trash_at_path.h"
#include "platform/dir_fs.h"
#include "platform/trash_dirs.h"
#include "platform/trash_info.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace brisvale::desktop {

namespace {

namespace fs = std::filesystem;

std::string display_path(const fs::path& path) { return platform::utf8_lossy(path.native()); }

TrashError move_failed(std::string text) { return TrashError{TrashErrorKind::MoveFailed, std::move(text)}; }
TrashError unavailable(std::string text) { return TrashError{TrashErrorKind::TrashUnavailable, std::move(text)}; }

// The absolute path the reviewed file had, as its record names it.
fs::path former_path(const AuthorizedFolder& root, const FileFingerprint& reviewed) {
  return root.path / join_parts(relative_components(reviewed.relative.native()));
}

// A failure after the move: the file is in the Trash folder now, and the text says where.
TrashError kept_in_trash(std::string reason, const std::string& location) {
  return move_failed(std::move(reason) + "; the file is kept in Trash at " + location);
}

// The ".trashinfo" record of a file about to move into the disk Trash, created (never replacing
// one) before the move so that no moment exists at which the file lies in the Trash without it.
// Unless kept, the record is removed again when this object goes.
class TrashRecord {
 public:
  // A record that cannot be created fails the move before it starts: a file in the disk Trash
  // without its record is listed by no file manager and has lost its name.
  static TrashResult<TrashRecord> create(const fs::path& info_folder, const AuthorizedFolder& root,
                                         const FileFingerprint& reviewed, std::string_view token) {
    const fs::path record_path = info_folder / (std::string(token) + ".trashinfo");
    const auto failed = [&](const platform::OsError& error) {
      return move_failed(display_path(record_path) + ": " + display_fs_safety_error(FsSafetyError::io(error)));
    };
    auto info = platform::open_path(info_folder, O_RDONLY | O_DIRECTORY);
    if (!info) return std::unexpected(failed(info.error()));
    const fs::path former = former_path(root, reviewed);
    auto written = platform::write_trash_info(info->get(), token,
                                              platform::format_trash_info(former.native(), platform::local_time_now()));
    if (!written) return std::unexpected(failed(written.error()));
    return TrashRecord(std::move(*info), token, display_path(record_path));
  }
  TrashRecord(TrashRecord&&) noexcept = default;
  TrashRecord& operator=(TrashRecord&&) = delete;
  TrashRecord(const TrashRecord&) = delete;
  TrashRecord& operator=(const TrashRecord&) = delete;
  ~TrashRecord() {
    if (info_) (void)platform::remove_trash_info(info_.get(), token_);
  }

  // The file has moved: the record stays with it.
  void keep() { info_.reset(); }

  // The record goes now, with the reason when it cannot.
  std::optional<std::string> discard() {
    const platform::UniqueFd info = std::move(info_);
    auto removed = platform::remove_trash_info(info.get(), token_);
    if (removed) return std::nullopt;
    return path_ + ": " + display_fs_safety_error(FsSafetyError::io(removed.error()));
  }

 private:
  TrashRecord(platform::UniqueFd info, std::string_view token, std::string path)
      : token_(token), path_(std::move(path)), info_(std::move(info)) {}

  std::string token_;
  std::string path_;
  platform::UniqueFd info_;
};

// The failed move left the file in place: linked into the Trash as well, with neither name
// removable (BothNamesRemain), or beside an empty file that reserved its Trash name and could not
// be removed (PlaceholderRemains). No record may say it was deleted: the record goes, and when
// even that fails the text says so.
TrashError left_in_place(TrashErrorKind kind, const FsSafetyError& error, const std::string& location,
                         std::optional<TrashRecord>& record) {
  const std::string_view where = kind == TrashErrorKind::BothNamesRemain
                                     ? "; it is in place and in Trash at "
                                     : "; it is in place, and an empty file may hold its Trash name at ";
  std::string text = display_fs_safety_error(error) + std::string(where) + location;
  if (record) {
    if (auto kept = record->discard()) text += "; its Trash record could not be removed: " + *kept;
  }
  return TrashError{kind, std::move(text)};
}

// Whether the file's old name and its Trash name are seen to hold the same file.
bool both_names_hold_one_file(const ParentFolder& parent, const AuthorizedFolder& target, const std::string& token) {
  auto old_name = platform::stat_beneath(parent.folder.dir->get(), parent.name);
  auto trash_name = platform::stat_beneath(target.dir->get(), token);
  return old_name && trash_name && old_name->same_entry(*trash_name);
}

// Whether a failed move still left the file under its Trash name (a move that reported a failure
// after it took effect): something of the file's size is there. A name that was taken before is
// not ours, and an empty placeholder that could not be removed is not the file.
bool moved_despite_failure(const FsSafetyError& error, const AuthorizedFolder& target, const std::string& token,
                           const FileFingerprint& reviewed) {
  if (error.kind == FsSafetyErrorKind::DestinationExists) return false;
  auto entry = platform::stat_beneath(target.dir->get(), token);
  return entry && entry->type == platform::EntryType::Regular && entry->size == reviewed.size &&
         !(error.kind == FsSafetyErrorKind::PlaceholderRemains && entry->size == 0);
}

// A disk Trash name has a record beside it.
bool is_volume_trash_token(std::string_view token) { return token.size() > 1 && token.starts_with("$R"); }

// The failed move left the file exactly as reviewed in its former place and nowhere else, so the
// next provider may be tried. A file that also lies in the Trash under a second name must not
// get a second Trash entry, and an empty file left under a Trash name waits for reconciliation.
bool untouched(const TrashError& failure, const AuthorizedFolder& root, const FileFingerprint& reviewed) {
  return failure.kind != TrashErrorKind::BothNamesRemain && failure.kind != TrashErrorKind::PlaceholderRemains &&
         check_unchanged(root, reviewed).has_value();
}

}  // namespace

TrashFolders open_trash_folders(const std::optional<fs::path>& user_trash, const fs::path& staged) {
  TrashFolders folders;
  if (user_trash) {
    if (auto folder = open_authorized_folder(*user_trash)) folders.user_trash = std::move(*folder);
  }
  if (auto folder = open_authorized_folder(staged)) folders.staged = std::move(*folder);
  return folders;
}

TrashResult<std::optional<VolumeTrashFolder>> volume_trash_at_path(const fs::path& folder) {
  auto trash = platform::freedesktop_trash_for(folder);
  if (!trash) {
    return std::unexpected(unavailable(display_path(trash.error().path) + ": " +
                                       display_fs_safety_error(FsSafetyError::io(trash.error().os))));
  }
  if (!*trash) return std::optional<VolumeTrashFolder>{};
  auto files = open_authorized_folder((*trash)->files);
  if (!files) {
    return std::unexpected(unavailable(display_path((*trash)->files) + ": " + display_fs_safety_error(files.error())));
  }
  return std::optional<VolumeTrashFolder>(VolumeTrashFolder{std::move(*files), (*trash)->info});
}

TrashResult<std::optional<VolumeTrashFolder>> volume_trash_folder(const AuthorizedFolder& folder) {
  // The path may lead to another drive than the held folder's by now (a card swapped at its
  // place): that drive's Trash holds nothing of this folder's, and no Trash folder is made on it.
  const auto not_on_the_drive = [&](const fs::path& place) {
    return std::unexpected(unavailable(display_path(place) + ": not on the drive of " + display_path(folder.path)));
  };
  struct stat held {};
  struct stat at_path {};
  if (::fstat(folder.dir->get(), &held) != 0 || ::stat(folder.path.c_str(), &at_path) != 0 ||
      held.st_dev != at_path.st_dev) {
    return not_on_the_drive(folder.path);
  }
  auto volume = BRISVALE_TRY(volume_trash_at_path(folder.path));
  if (!volume) return volume;
  struct stat found {};
  if (::fstat(volume->files.dir->get(), &found) != 0 || held.st_dev != found.st_dev) {
    return not_on_the_drive(volume->files.path);
  }
  return volume;
}

TrashResult<ParentFolder> open_parent_folder(const AuthorizedFolder& root, const fs::path& relative) {
  auto split = split_parent_and_name(relative.native());
  if (!split) return std::unexpected(move_failed("path has no file name"));
  auto parent = BRISVALE_TRY_MAP(open_subfolder(root, split->parent), trash_error_from_fs);
  return ParentFolder{std::move(parent), std::move(split->name)};
}

namespace {

std::string name_text_of(const FileFingerprint& reviewed) {
  const auto place = split_parent_and_name(reviewed.relative.native());
  return place ? platform::utf8_lossy(place->name) : std::string();
}

PlannedTrashName planned_in(const AuthorizedFolder& trash, TrashProvider provider, std::string token) {
  return PlannedTrashName{provider, display_path(trash.path / token), std::move(token)};
}

std::string token_for(TrashProvider provider, std::string_view uuid, std::string_view name_text) {
  return provider == TrashProvider::VolumeTrash ? volume_trash_name(uuid, name_text)
                                                : unique_trash_name(uuid, name_text);
}

// Whether the caller stopped the move: it could not record what it was told of.
struct MoveStop {
  bool stopped = false;
};

TrashError unrecorded(const std::string& location) {
  return move_failed(location + ": the Trash name could not be recorded");
}

TrashResult<TrashReceipt> move_into(const AuthorizedFolder& trash, const AuthorizedFolder& root,
                                    const FileFingerprint& reviewed, const PlannedTrashName& name, ReviewCheck check,
                                    const AfterTrashMove& after_move, const std::optional<fs::path>& record_folder,
                                    const TrashMoveWatch& watch, MoveStop& stop) {
  if (check == ReviewCheck::Check) BRISVALE_TRY_MAP(check_unchanged(root, reviewed), trash_error_from_fs);
  const auto parent = BRISVALE_TRY(open_parent_folder(root, reviewed.relative));
  const std::string& token = name.token;
  const auto target = BRISVALE_TRY_MAP(open_subfolder(trash, fs::path()), trash_error_from_fs);
  if (watch.name_chosen && !watch.name_chosen(name)) {
    stop.stopped = true;
    return std::unexpected(unrecorded(name.location));
  }
  std::optional<TrashRecord> record;
  if (record_folder) record.emplace(BRISVALE_TRY(TrashRecord::create(*record_folder, root, reviewed, token)));
  const std::string& location = name.location;
  const platform::PlaceholderMade told = [&](const platform::EntryStat& placeholder) {
    stop.stopped = watch.placeholder_made && !watch.placeholder_made(name, placeholder);
    return !stop.stopped;
  };
  auto move = move_no_replace(parent.folder, parent.name, target, token, told);
  if (!move && move.error().kind == FsSafetyErrorKind::BothNamesRemain) {
    if (!both_names_hold_one_file(parent, target, token)) {
      // The photo may be under its Trash name alone (its old name holds another file by now, or
      // could not be looked at): the record stays with it, so that no file manager loses it.
      if (record) record->keep();
      return std::unexpected(
          TrashError{TrashErrorKind::BothNamesRemain, display_fs_safety_error(move.error()) + "; it is in Trash at " +
                                                          location + ", and it may be in place as well"});
    }
    return std::unexpected(left_in_place(TrashErrorKind::BothNamesRemain, move.error(), location, record));
  }
  if (!move && move.error().kind == FsSafetyErrorKind::PlaceholderRemains &&
      !moved_despite_failure(move.error(), target, token, reviewed)) {
    return std::unexpected(left_in_place(TrashErrorKind::PlaceholderRemains, move.error(), location, record));
  }
  // The record stays with the file when it lies under its Trash name, as after a move that
  // reported a failure once it had taken effect.
  if (record && (move || moved_despite_failure(move.error(), target, token, reviewed))) record->keep();
  BRISVALE_TRY_MAP(std::move(move), trash_error_from_fs);

  if (after_move) after_move(token);
  auto moved = hash_file_stable(target, token);
  if (!moved) return std::unexpected(kept_in_trash(display_fs_safety_error(moved.error()), location));
  if (!fingerprints_match(*moved, reviewed)) {
    return std::unexpected(kept_in_trash("the file in Trash does not match the reviewed file", location));
  }
  return TrashReceipt{std::string(trash_provider_word(name.provider)), location, token, format_fingerprint(*moved),
                      true};
}

}  // namespace

TrashResult<void> remove_trash_record(const fs::path& record_folder, std::string_view token) {
  auto info = platform::open_path(record_folder, O_RDONLY | O_DIRECTORY);
  if (!info) return std::unexpected(move_failed(display_path(record_folder) + ": " + info.error().display()));
  auto removed = platform::remove_trash_info(info->get(), token);
  if (!removed && removed.error().kind() != platform::OsErrorKind::NotFound) {
    const fs::path record = record_folder / (std::string(token) + ".trashinfo");
    return std::unexpected(move_failed(display_path(record) + ": " + removed.error().display()));
  }
  return {};
}

TrashResult<std::optional<PlannedTrashFolder>> provider_trash_folder(const TrashFolders& folders,
                                                                     const AuthorizedFolder& root,
                                                                     TrashProvider provider) {
  if (provider == TrashProvider::VolumeTrash) {
    auto volume = BRISVALE_TRY(volume_trash_folder(root));
    if (!volume) return std::optional<PlannedTrashFolder>{};
    return std::optional<PlannedTrashFolder>(PlannedTrashFolder{std::move(volume->files), std::move(volume->info)});
  }
  const auto& folder = provider == TrashProvider::UserTrash ? folders.user_trash : folders.staged;
  if (!folder) return std::optional<PlannedTrashFolder>{};
  return std::optional<PlannedTrashFolder>(PlannedTrashFolder{*folder, std::nullopt});
}

bool holds_planned_name(const PlannedTrashFolder& folder, const PlannedTrashName& name) {
  return display_path(folder.files.path / name.token) == name.location;
}

TrashResult<TrashReceipt> trash_move_verified(const AuthorizedFolder& trash, const AuthorizedFolder& root,
                                              const FileFingerprint& reviewed, TrashProvider provider,
                                              const AfterTrashMove& after_move,
                                              const std::optional<fs::path>& record_folder) {
  MoveStop stop;
  const PlannedTrashName name =
      planned_in(trash, provider, token_for(provider, new_trash_uuid_hex(), name_text_of(reviewed)));
  return move_into(trash, root, reviewed, name, ReviewCheck::Check, after_move, record_folder, {}, stop);
}

TrashResult<TrashReceipt> move_to_trash(const TrashFolders& folders, const AuthorizedFolder& root,
                                        const FileFingerprint& reviewed, ReviewCheck check,
                                        const TrashMoveWatch& watch) {
  const std::string name_text = name_text_of(reviewed);
  const std::string uuid = new_trash_uuid_hex();
  // A provider that failed is followed only after the file was shown untouched, which is the
  // check the next move would begin with. The caller stopping a move ends it there. None when the
  // next provider is to be tried, with the failure in `failed`.
  std::optional<TrashError> failed;
  const auto attempt = [&](const AuthorizedFolder& trash, TrashProvider provider,
                           const std::optional<fs::path>& record_folder) -> std::optional<TrashResult<TrashReceipt>> {
    MoveStop stop;
    const PlannedTrashName name = planned_in(trash, provider, token_for(provider, uuid, name_text));
    auto receipt = move_into(trash, root, reviewed, name, check, {}, record_folder, watch, stop);
    if (receipt || stop.stopped || !untouched(receipt.error(), root, reviewed)) return receipt;
    check = ReviewCheck::CheckedByCaller;
    failed = std::move(receipt.error());
    return std::nullopt;
  };
  if (folders.user_trash) {
    if (auto ended = attempt(*folders.user_trash, TrashProvider::UserTrash, std::nullopt)) return std::move(*ended);
  }

  std::optional<std::string> disk_message;
  auto volume = volume_trash_folder(root);
  if (!volume) {
    disk_message = volume.error().text;
  } else if (*volume) {
    if (auto ended = attempt((*volume)->files, TrashProvider::VolumeTrash, (*volume)->info)) return std::move(*ended);
    disk_message = display_trash_error(*failed);
  }

  if (!folders.staged) return std::unexpected(unavailable("no verified Trash folder is configured"));
  if (auto ended = attempt(*folders.staged, TrashProvider::Staged, std::nullopt)) {
    if (ended->has_value() || !disk_message) return std::move(*ended);
    failed = std::move(ended->error());
  }
  TrashError combined = std::move(*failed);
  if (disk_message) combined.text += "; disk Trash: " + *disk_message;
  return std::unexpected(std::move(combined));
}

namespace {

// The Trash folder that the receipt's file went to, with the disk Trash's record folder when it is
// one; TrashUnavailable when the receipt offers no restore or its folder cannot be had.
TrashResult<PlannedTrashFolder> receipt_trash_folder(const TrashFolders& folders, const AuthorizedFolder& root,
                                                     const TrashReceipt& receipt) {
  std::optional<PlannedTrashFolder> trash;
  if (const std::optional<TrashProvider> provider = match_trash_provider(receipt.provider)) {
    auto found = provider_trash_folder(folders, root, *provider);
    if (!found) return std::unexpected(unavailable("disk Trash: " + found.error().text));
    trash = std::move(*found);
  }
  if (!trash || !receipt.restorable) {
    return std::unexpected(unavailable("restore is not offered; recover it manually from " + receipt.location));
  }
  return std::move(*trash);
}

}  // namespace

TrashResult<RestoredFromTrash> restore_from_trash(const TrashFolders& folders, const AuthorizedFolder& root,
                                                  const TrashReceipt& receipt, const fs::path& former_relative,
                                                  const platform::PlaceholderMade& made,
                                                  const std::function<bool()>& before_move) {
  const PlannedTrashFolder trash = BRISVALE_TRY(receipt_trash_folder(folders, root, receipt));
  auto trashed = parse_file_fingerprint(trash.files, receipt.token, receipt.snapshot);
  if (!trashed) return std::unexpected(trash_error_from_fs(FsSafetyError::of(FsSafetyErrorKind::ChangedSinceReview)));
  BRISVALE_TRY_MAP(check_unchanged(trash.files, *trashed), trash_error_from_fs);
  const auto parent = BRISVALE_TRY(open_parent_folder(root, former_relative));
  const auto source = BRISVALE_TRY_MAP(open_subfolder(trash.files, fs::path()), trash_error_from_fs);
  if (before_move && !before_move()) {
    return std::unexpected(TrashError{TrashErrorKind::MoveFailed, "stopped before the file was moved back"});
  }
  auto moved = move_no_replace(source, receipt.token, parent.folder, parent.name, made);
  // Back in place under both names, the file is no longer deleted, whatever its Trash name says.
  RestoredFromTrash restored;
  if (moved || moved.error().kind == FsSafetyErrorKind::BothNamesRemain) {
    if (trash.record_folder && is_volume_trash_token(receipt.token)) {
      restored.record_left = !remove_trash_record(*trash.record_folder, receipt.token).has_value();
    }
  }
  // The caller names the place the empty file reserved; the text is the failed move's cause alone.
  if (!moved && moved.error().kind == FsSafetyErrorKind::PlaceholderRemains) {
    return std::unexpected(TrashError{TrashErrorKind::PlaceholderRemains, moved.error().os.display()});
  }
  BRISVALE_TRY_MAP(std::move(moved), trash_error_from_fs);
  return restored;
}

}  // namespace brisvale::desktop
