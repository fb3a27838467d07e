/*
 * Tells whether a folder can be read and, if not, which of two reasons to show. The held directory
 * is checked first; only when that fails is the path opened again and its volume compared with the
 * place recorded in the folder memory. Missing information never leads to AnotherDrive, which
 * needs a definite mismatch of volumes.
 */
#include "app/workspace/folder_presence.h"

#include <utility>

#include "app/store/folder_memory_store.h"

namespace brisvale::app {

std::string_view display_folder_presence(FolderPresence presence) {
  switch (presence) {
    case FolderPresence::InPlace: return "";
    case FolderPresence::DriveAway: return kDriveAwayText;
    case FolderPresence::AnotherDrive: return kAnotherDriveText;
  }
  // Reached only by a value outside the enumerators; it reads as away, as an undecided place does.
  return kDriveAwayText;
}

std::string_view folder_presence_word(FolderPresence presence) {
  switch (presence) {
    case FolderPresence::InPlace: return "inPlace";
    case FolderPresence::DriveAway: return "away";
    case FolderPresence::AnotherDrive: return "otherDrive";
  }
  return "away";
}

PlaceVerdict judge_place(const std::optional<platform::VolumePlace>& recorded,
                         const std::optional<platform::VolumePlace>& now) {
  // Without both places there is nothing to compare, so the decision falls to the photos.
  if (!recorded || !now) return PlaceVerdict::ByPhotos;
  switch (platform::match_volume_place(*recorded, *now)) {
    case platform::PlaceMatch::Same: return PlaceVerdict::ByVolume;
    case platform::PlaceMatch::OtherPath: return PlaceVerdict::DriveAway;
    case platform::PlaceMatch::OtherVolume: return PlaceVerdict::AnotherDrive;
    case platform::PlaceMatch::Unknown: return PlaceVerdict::ByPhotos;
  }
  return PlaceVerdict::ByPhotos;
}

std::optional<platform::VolumePlace> place_of(const desktop::AuthorizedFolder& folder) {
  auto place = platform::volume_place_of(folder.dir->get(), folder.path);
  if (!place) return std::nullopt;
  return std::move(*place);
}

std::optional<platform::VolumePlace> recorded_place_of(DesktopWorkspace& workspace, const std::string& folder_id) {
  // The guard lasts until the return, so the mutex is free before the caller goes on.
  auto db = lock_folder_memory(workspace.folder_memory);
  if (!db) return std::nullopt;
  auto place = read_folder_place(**db, folder_id);
  if (!place) return std::nullopt;
  return std::move(*place);
}

FolderPresence presence_at_path(DesktopWorkspace& workspace, const std::string& folder_id,
                                const std::filesystem::path& path) {
  const auto there = desktop::open_authorized_folder(path);
  // A folder that opens under a path other than the one asked for is not at the recorded place, so
  // its volume is not compared.
  if (!there || there->path != path) return FolderPresence::DriveAway;
  const PlaceVerdict verdict = judge_place(recorded_place_of(workspace, folder_id), place_of(*there));
  // ByVolume and ByPhotos end as DriveAway too: a matching volume at the path does not make the
  // held directory usable again, so InPlace is never answered here.
  return verdict == PlaceVerdict::AnotherDrive ? FolderPresence::AnotherDrive : FolderPresence::DriveAway;
}

FolderPresence presence_of(DesktopWorkspace& workspace, const std::string& folder_id,
                           const desktop::AuthorizedFolder& held) {
  if (desktop::check_folder_in_place(held)) return FolderPresence::InPlace;
  return presence_at_path(workspace, folder_id, held.path);
}

}  // namespace brisvale::app
