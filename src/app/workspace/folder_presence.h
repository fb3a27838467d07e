// Whether a folder is there to be read, and what is true of it when it is not.
//
// A folder counts as in place while its path still names the directory it holds, on the same
// mount (desktop::check_folder_in_place): two statx calls, cheap enough for every read of its
// review. When it is not, the directory now at its path is told against the place recorded for
// the folder (platform/volume_place.h): only a filesystem UUID tells one volume from another, so
// only another UUID at the recorded path inside the volume says that another drive is there.
// Everything else (nothing at the path, the empty mount point a drive leaves, a drive that cannot
// tell itself apart) reads as the folder's drive being away.
//
// The recorded place is read from the folder memory, whose mutex is taken for one statement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/workspace/workspace.h"
#include "desktop/safety/authorized_folder.h"
#include "platform/volume_place.h"

namespace brisvale::app {

inline constexpr std::string_view kDriveAwayText =
    "This folder's drive was taken out. Its review is kept until the drive is back; then check again.";
inline constexpr std::string_view kAnotherDriveText =
    "Another drive is at this folder's place. Its review is kept until its own drive is back. "
    "Start a new review drops it and reviews the drive that is here.";

enum class FolderPresence : uint8_t { InPlace, DriveAway, AnotherDrive };

// The sentence of a folder that is not in place ("" for InPlace).
std::string_view display_folder_presence(FolderPresence presence);

// The word the page keys on: "inPlace", "away" or "otherDrive".
std::string_view folder_presence_word(FolderPresence presence);

// What an opening may do with the directory at a folder's path, told from the place recorded for
// the folder and the place of that directory (none where either is unknown):
// - ByVolume: both volumes have the same UUID, at the same path inside; its decisions stand;
// - ByPhotos: nothing tells; each decision is taken only where its photo is found as decided;
// - DriveAway: the directory lies at another path inside its volume than the one recorded;
// - AnotherDrive: both volumes have a UUID, and they differ.
enum class PlaceVerdict : uint8_t { ByVolume, ByPhotos, DriveAway, AnotherDrive };
PlaceVerdict judge_place(const std::optional<platform::VolumePlace>& recorded,
                         const std::optional<platform::VolumePlace>& now);

// The place of an open directory; none where it cannot be read.
std::optional<platform::VolumePlace> place_of(const desktop::AuthorizedFolder& folder);

// The folder's recorded place; none when none is recorded or it cannot be read.
std::optional<platform::VolumePlace> recorded_place_of(DesktopWorkspace& workspace, const std::string& folder_id);

// For a folder that is not in place (or not open), whose path is `path`: AnotherDrive when a drive
// with another UUID is at its recorded place, else DriveAway.
FolderPresence presence_at_path(DesktopWorkspace& workspace, const std::string& folder_id,
                                const std::filesystem::path& path);

// InPlace while the held directory is in place, else what `presence_at_path` tells.
FolderPresence presence_of(DesktopWorkspace& workspace, const std::string& folder_id,
                           const desktop::AuthorizedFolder& held);

}  // namespace brisvale::app
