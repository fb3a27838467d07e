// Where a directory lies, told in terms that outlast one mount of its filesystem: which volume it
// is on and its path inside that volume. A drive that is unplugged and plugged in again gets a new
// device number and a new mount, but the same volume and the same path inside it; the empty mount
// point that a drive leaves behind while it is away lies on another volume, at another path.
//
// The volume is the filesystem's UUID for a filesystem on a block device (the one udev names in
// /dev/disk/by-uuid, else read from the device with libblkid), the mount's source text for one
// without a device (a network share, for example), and unknown when neither can be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dir_fs.h"

namespace brisvale::platform {

struct VolumePlace {
  // "uuid:" and the filesystem UUID, "source:" and the mount's source, or empty when unknown.
  std::string volume;
  // The directory's absolute path inside its filesystem ("/" for the filesystem's top).
  std::string path;

  bool operator==(const VolumePlace&) const = default;
};

// One line of /proc/self/mountinfo, its escapes (\040 and the like) decoded.
struct MountEntry {
  uint64_t id = 0;
  // The directory of the filesystem that is mounted (not "/" for a bind mount of a subfolder).
  std::string root;
  std::string mount_point;
  std::string source;

  bool operator==(const MountEntry&) const = default;
};

// None for a line that does not have the fields of a mountinfo line.
std::optional<MountEntry> parse_mount_entry(std::string_view line);

// `path` inside its filesystem, for a directory at `path` on `mount`: the mount's root joined with
// what follows the mount point. None when `path` does not lie below the mount point.
std::optional<std::string> path_inside_volume(const MountEntry& mount, std::string_view path);

// The place of the open directory `dir`, whose canonical path is `path`. Fails (ENOENT) when the
// directory's mount is not listed for this process, as for a mount that was detached.
OsResult<VolumePlace> volume_place_of(int dir, const std::filesystem::path& path);

// Whether the volume has an identity of its own: a filesystem UUID. An empty volume (a block
// device whose UUID cannot be read) and a mount's source (every tmpfs names the same one, a FUSE
// drive may name only its driver, a share names its server) tell one filesystem from another
// nothing, even where they are equal.
bool names_its_volume(const VolumePlace& place);

// What a directory now at `now` is, told against the place `recorded` for it:
// - Same: both volumes have a UUID, the same one, at the same path inside;
// - OtherPath: the directory lies at another path inside its volume (the empty mount point of a
//   drive that is away lies on the volume beneath, at the mount point's path);
// - OtherVolume: both volumes have a UUID, they differ, at the same path inside;
// - Unknown: the same path inside, but one of the volumes has no identity of its own.
enum class PlaceMatch : uint8_t { Same, OtherPath, OtherVolume, Unknown };
PlaceMatch match_volume_place(const VolumePlace& recorded, const VolumePlace& now);

}  // namespace brisvale::platform
