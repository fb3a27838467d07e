#include "desktop/trash/trash_leftovers.h"

#include <fcntl.h>

#include <vector>

#include "desktop/safety/relative_path.h"
#include "desktop/trash/trash_folder_reading.h"
#include "desktop/trash/trash_names.h"
#include "platform/dir_fs.h"
#include "platform/trash_info.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

namespace fs = std::filesystem;

std::string display_path(const fs::path& path) { return platform::utf8_lossy(path.native()); }

bool is_record_name(std::string_view name) {
  return name.size() > kTrashRecordSuffix.size() && name.ends_with(kTrashRecordSuffix);
}

std::string token_of(const std::string& record_name) {
  return record_name.substr(0, record_name.size() - kTrashRecordSuffix.size());
}

// A record whose write failed before anything reached the drive.
bool empty_file(int dir, const std::string& name) {
  auto entry = platform::stat_beneath(dir, name);
  return entry && entry->type == platform::EntryType::Regular && entry->size == 0;
}

bool missing(int dir, const std::string& name) {
  auto entry = platform::stat_beneath(dir, name);
  return !entry && entry.error().kind() == platform::OsErrorKind::NotFound;
}

// What stays, collected for one sentence.
struct Stays {
  std::vector<std::string> reasons;
  void add(const std::string& location, const platform::OsError& error) {
    reasons.push_back(location + ": " + error.display());
  }
  // A folder that could not be looked through may still hold an empty file of the move's.
  void unlisted(const fs::path& folder) { reasons.push_back(display_path(folder) + ": it could not be listed"); }
};

// Removes the empty file under `token` unless another change holds it.
void remove_placeholder(const AuthorizedFolder& trash, const std::string& token, const HeldTrashLocation& held,
                        Stays& stays) {
  const std::string location = display_path(trash.path / token);
  if (!empty_file(trash.dir->get(), token) || held(location)) return;
  if (auto removed = platform::remove_if_empty(trash.dir->get(), token); !removed) stays.add(location, removed.error());
}

// The user or staged Trash: names "<32 digits>-<file name>".
void clear_named(const AuthorizedFolder& trash, const std::string& file_name, const HeldTrashLocation& held,
                 Stays& stays) {
  // Only names this program gives (32 hexadecimal digits, "-", the file's name): an empty file that
  // a person deleted under a name of their own is theirs.
  const std::string suffix = "-" + file_name;
  constexpr size_t kUuidDigits = 32;
  const auto names = trash_names_in(trash.dir->get(), [&](std::string_view name) {
    if (name.size() != kUuidDigits + suffix.size() || !name.ends_with(suffix)) return false;
    return name.substr(0, kUuidDigits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
  });
  if (!names) return stays.unlisted(trash.path);
  for (const std::string& name : *names) remove_placeholder(trash, name, held, stays);
}

// The disk Trash: each record naming the photo goes with its empty file, record first (a record
// must not list an empty file as the deleted photo); then the empty "$R" files of the photo's
// extension that no record names any more, as a placeholder whose record went before it.
void clear_volume(const VolumeTrashFolder& disk, const std::string& former_path, const std::string& file_name,
                  const HeldTrashLocation& held, Stays& stays) {
  drop_records_without_files(disk.files, disk.info, former_path);
  auto info = platform::open_path(disk.info, O_RDONLY | O_DIRECTORY);
  if (!info) return stays.add(display_path(disk.info), info.error());
  const auto records = trash_names_in(info->get(), is_record_name);
  if (!records) return stays.unlisted(disk.info);
  for (const std::string& record : *records) {
    const std::string token = token_of(record);
    const std::string location = display_path(disk.files.path / token);
    if (trash_recorded_path(info->get(), record) != former_path || !empty_file(disk.files.dir->get(), token) ||
        held(location)) {
      continue;
    }
    if (auto removed = platform::remove_trash_info(info->get(), token); !removed) {
      stays.add(display_path(disk.info / record), removed.error());
      continue;
    }
    remove_placeholder(disk.files, token, held, stays);
  }
  const std::optional<std::string> extension = trash_file_extension(file_name);
  const auto tokens = trash_names_in(disk.files.dir->get(), [&](std::string_view name) {
    return name.starts_with("$R") && (!extension || name.ends_with("." + *extension));
  });
  if (!tokens) return stays.unlisted(disk.files.path);
  for (const std::string& token : *tokens) {
    if (!missing(info->get(), token + std::string(kTrashRecordSuffix))) continue;
    remove_placeholder(disk.files, token, held, stays);
  }
}

}  // namespace

void drop_records_without_files(const AuthorizedFolder& files, const fs::path& info_folder,
                                std::string_view former_path) {
  auto info = platform::open_path(info_folder, O_RDONLY | O_DIRECTORY);
  if (!info) return;
  const auto records = trash_names_in(info->get(), is_record_name);
  for (const std::string& record : records.value_or(std::vector<std::string>{})) {
    const std::string token = token_of(record);
    if (!missing(files.dir->get(), token)) continue;
    // An empty record of this program's own ("$R" names) names nothing: its write failed. Moves
    // into a Trash run one at a time under the workspace lock, so it is not one being written now.
    const bool ours_unwritten = token.starts_with("$R") && empty_file(info->get(), record);
    if (!ours_unwritten && trash_recorded_path(info->get(), record) != former_path) continue;
    (void)platform::remove_trash_info(info->get(), token);
  }
}

std::optional<std::string> clear_trash_placeholders(const TrashFolders& folders, const AuthorizedFolder& root,
                                                    const fs::path& relative, const HeldTrashLocation& held) {
  const auto place = split_parent_and_name(relative.native());
  auto photo = platform::stat_beneath(root.dir->get(), relative.native());
  if (!place || !photo || photo->type != platform::EntryType::Regular || photo->size == 0) return std::nullopt;
  const std::string file_name = platform::utf8_lossy(place->name);
  Stays stays;
  if (folders.user_trash) clear_named(*folders.user_trash, file_name, held, stays);
  if (auto volume = volume_trash_folder(root.path); volume && *volume) {
    const fs::path former = root.path / join_parts(relative_components(relative.native()));
    clear_volume(**volume, former.native(), file_name, held, stays);
  }
  if (folders.staged) clear_named(*folders.staged, file_name, held, stays);
  if (stays.reasons.empty()) return std::nullopt;
  std::string text = "an empty file that reserved a Trash name for the photo could not be removed: ";
  for (size_t i = 0; i < stays.reasons.size(); ++i) text += (i == 0 ? "" : "; ") + stays.reasons[i];
  return text;
}

}  // namespace brisvale::desktop
