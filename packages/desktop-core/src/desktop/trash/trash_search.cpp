/*
 * Looks through the user, disk and staged Trash for traces of one file. Each lookup lists a folder
 * through a name filter and then applies a stricter test to what passes: the content fingerprint,
 * the identity of the entry on disk, or the former path in a record. A folder that cannot be
 * opened or listed does not stop a lookup; it is noted in the result, so that a caller can tell
 * "not there" from "could not look".
 */
#include "desktop/trash/trash_search.h"

#include <fcntl.h>

#include <optional>

#include "desktop/safety/relative_path.h"
#include "desktop/trash/trash_folder_reading.h"
#include "desktop/trash/trash_names.h"
#include "platform/dir_fs.h"
#include "platform/link_count.h"
#include "platform/utf8.h"

namespace brisvale::desktop {

namespace {

namespace fs = std::filesystem;

std::string display_path(const fs::path& path) { return platform::utf8_lossy(path.native()); }

// Adds a receipt when the file under `token` is the reviewed one.
void add_if_matching(const AuthorizedFolder& trash, const std::string& token, const FileFingerprint& reviewed,
                     TrashProvider provider, TrashSearch& search) {
  // Most candidates differ in size already; only those that could match are hashed.
  auto entry = platform::stat_beneath(trash.dir->get(), token);
  // A name that has vanished since the listing, or is no regular file, is dropped here without a
  // note in `unsearched`.
  if (!entry || entry->type != platform::EntryType::Regular || entry->size != reviewed.size) return;
  auto found = hash_file_stable(trash, token);
  if (!found || !fingerprints_match(*found, reviewed)) return;
  // The snapshot comes from the hash just taken inside the Trash, not from the reviewed
  // fingerprint, because a restore checks the file against its state there.
  search.matches.push_back(TrashReceipt{std::string(trash_provider_word(provider)),
                                        display_path(trash.path / token), token, format_fingerprint(*found), true});
}

// The user or staged Trash: names "<32 digits>-<file name>".
void search_named(const AuthorizedFolder& trash, TrashProvider provider, const std::string& file_name,
                  const FileFingerprint& reviewed, TrashSearch& search) {
  const auto names = trash_names_in(trash.dir->get(),
                                    [&](std::string_view name) { return is_unique_trash_name_of(name, file_name); });
  // A failed listing is kept apart from an empty one: a folder with no candidates still counts as
  // searched.
  if (!names) {
    search.unsearched.push_back(display_path(trash.path));
    return;
  }
  for (const std::string& name : *names) add_if_matching(trash, name, reviewed, provider, search);
  search.searched.push_back(display_path(trash.path));
}

// The disk Trash: records naming the former path, with their files.
void search_records(const VolumeTrashFolder& disk, const std::string& former_path, const FileFingerprint& reviewed,
                    TrashSearch& search) {
  // The parent of the files folder stands for the whole disk Trash in both lists, since records
  // and files lie in two folders beneath it.
  const std::string shown = display_path(disk.files.path.parent_path());
  auto info = platform::open_path(disk.info, O_RDONLY | O_DIRECTORY);
  if (!info) {
    search.unsearched.push_back(shown);
    return;
  }
  const auto names = trash_names_in(info->get(), [](std::string_view name) {
    // The strict size comparison leaves at least one character once the suffix is cut off. Names
    // without "$R" pass too, so records made by other programs are considered here.
    return name.size() > kTrashRecordSuffix.size() && name.ends_with(kTrashRecordSuffix);
  });
  if (!names) {
    search.unsearched.push_back(shown);
    return;
  }
  for (const std::string& name : *names) {
    // Several records can name the same former path, for example when a photo was replaced and
    // trashed again; the fingerprint then decides between their files.
    if (trash_recorded_path(info->get(), name) != former_path) continue;
    // The file has its record's name without the suffix: "$R0a1b2c.JPG.trashinfo" leads to
    // "$R0a1b2c.JPG".
    add_if_matching(disk.files, name.substr(0, name.size() - kTrashRecordSuffix.size()), reviewed,
                    TrashProvider::VolumeTrash, search);
  }
  search.searched.push_back(shown);
}

// The names in `trash` that hold the file `held` and pass `candidate`.
template <typename Candidate>
void add_second_names(const AuthorizedFolder& trash, const platform::EntryStat& held, const Candidate& candidate,
                      const std::optional<fs::path>& record_folder, TrashSecondNames& found) {
  const auto names = trash_names_in(trash.dir->get(), candidate);
  if (!names) {
    found.unlisted.push_back(display_path(trash.path));
    return;
  }
  for (const std::string& name : *names) {
    auto entry = platform::stat_beneath(trash.dir->get(), name);
    // Identity is compared, not content, so a separate copy with equal bytes is not taken for a
    // second name.
    if (entry && entry->type == platform::EntryType::Regular && entry->same_entry(held)) {
      found.found.push_back(TrashSecondName{trash, name, record_folder});
    }
  }
}

}  // namespace

// Checks the file itself before any Trash folder, so the early returns leave both lists empty.
// After that a folder that fails is noted and the remaining ones are still tried.
TrashSecondNames trash_second_names(const TrashFolders& folders, const AuthorizedFolder& root,
                                    const fs::path& relative) {
  TrashSecondNames found;
  const auto place = split_parent_and_name(relative.native());
  auto held = platform::stat_beneath(root.dir->get(), relative.native());
  if (!place || !held || held->type != platform::EntryType::Regular) return found;
  // A file with one name has none in any Trash; 0 is a filesystem that does not say.
  if (auto links = platform::link_count_beneath(root.dir->get(), relative.native()); links && *links == 1) return found;
  const std::string file_name = platform::utf8_lossy(place->name);
  const auto named = [&](std::string_view name) { return is_unique_trash_name_of(name, file_name); };
  if (folders.user_trash) add_second_names(*folders.user_trash, *held, named, std::nullopt, found);
  auto volume = volume_trash_folder(root);
  // There are three outcomes: an error is reported as unlisted, an empty optional means there is
  // no disk Trash to look in and adds nothing, and a value is searched.
  if (!volume) {
    found.unlisted.push_back("disk Trash: " + volume.error().text);
  } else if (*volume) {
    const std::optional<std::string> extension = trash_file_extension(file_name);
    const auto disk_named = [&](std::string_view name) {
      // A disk name does not hold the old file name, so only "$R" and the extension can narrow the
      // list. For "a.jpg", "$R0a1b2c.jpg" passes and "$R0a1b2c.png" does not; without an extension
      // every "$R" name passes and the identity test decides.
      return name.starts_with("$R") && (!extension || name.ends_with("." + *extension));
    };
    add_second_names((*volume)->files, *held, disk_named, (*volume)->info, found);
  }
  if (folders.staged) add_second_names(*folders.staged, *held, named, std::nullopt, found);
  return found;
}

RecordedDiskNames disk_trash_names_recorded_for(const AuthorizedFolder& root, const fs::path& relative) {
  RecordedDiskNames found;
  auto volume = volume_trash_folder(root);
  if (!volume) {
    found.unlisted = "disk Trash: " + volume.error().text;
    return found;
  }
  if (!*volume) return found;
  const VolumeTrashFolder& disk = **volume;
  auto info = platform::open_path(disk.info, O_RDONLY | O_DIRECTORY);
  // A records folder that cannot be opened gives the same empty result as a failed listing, so the
  // one check below covers both.
  const auto records = info ? trash_names_in(info->get(), [](std::string_view name) {
    return name.starts_with("$R") && name.size() > kTrashRecordSuffix.size() && name.ends_with(kTrashRecordSuffix);
  }) : std::nullopt;
  if (!records) {
    found.unlisted = display_path(disk.info);
    return found;
  }
  // Records are matched by exact comparison, so the path is rebuilt from the root and the relative
  // path's components before it is compared.
  const std::string former = (root.path / join_parts(relative_components(relative.native()))).native();
  for (const std::string& record : *records) {
    if (trash_recorded_path(info->get(), record) != former) continue;
    std::string token = record.substr(0, record.size() - kTrashRecordSuffix.size());
    // Braced initializers are evaluated from left to right, so the display path is built before
    // `token` is moved from; keep the move last. The file under the token is not looked up.
    found.names.push_back(
        PlannedTrashName{TrashProvider::VolumeTrash, display_path(disk.files.path / token), std::move(token)});
  }
  return found;
}

// Runs the folders in the order user, disk, staged, which also fixes the order of the matches. It
// does not stop at the first match, so a caller can see when more than one file fits.
TrashSearch search_trash_for(const TrashFolders& folders, const AuthorizedFolder& root,
                             const FileFingerprint& reviewed) {
  TrashSearch search;
  const auto place = split_parent_and_name(reviewed.relative.native());
  // Without a file name there is nothing to look for, and all three lists stay empty: no folder is
  // reported as searched or unsearched.
  if (!place) return search;
  const std::string file_name = platform::utf8_lossy(place->name);
  if (folders.user_trash) search_named(*folders.user_trash, TrashProvider::UserTrash, file_name, reviewed, search);
  auto volume = volume_trash_folder(root);
  if (!volume) {
    search.unsearched.push_back("disk Trash: " + volume.error().text);
  } else if (*volume) {
    const fs::path former = root.path / join_parts(relative_components(reviewed.relative.native()));
    search_records(**volume, former.native(), reviewed, search);
  }
  if (folders.staged) search_named(*folders.staged, TrashProvider::Staged, file_name, reviewed, search);
  return search;
}

}  // namespace brisvale::desktop
