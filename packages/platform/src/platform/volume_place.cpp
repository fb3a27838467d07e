/*
 * Turns an open directory into a volume name and a path inside that volume, and compares two such
 * places. The directory's mount id selects its line in the process's mount table; that line's root
 * and mount point translate the path, and its source leads to the filesystem UUID. A failed lookup
 * of the mount is an error, while an unreadable UUID only leaves the volume name empty, which the
 * comparison then treats as unknown.
 */
#include "platform/volume_place.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/file_io.h"
#include "platform/try.h"

namespace brisvale::platform {
namespace {

// A mount table larger than this is not read to its end; the folder's mount is then not found.
constexpr size_t kMountTableLimit = 64 * 1024 * 1024;

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes a space, tab, newline and backslash of a field as a backslash and three octal
// digits.
std::string unescape_field(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      // Each octal digit gives three bits: \040 is 4 * 8 = 32, a space.
      text += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The fields are views into the line and must not outlive it. Runs of spaces produce no empty
// fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = line.find(' ', start);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > start) fields.push_back(line.substr(start, stop - start));
    start = stop + 1;
  }
  return fields;
}

std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Failing to open or read the table is an error; a table without this id is a success holding no
// entry. Lines that do not parse are passed over.
OsResult<std::optional<MountEntry>> find_mount(uint64_t mount_id) {
  const UniqueFd table = BRISVALE_TRY(open_path("/proc/self/mountinfo", O_RDONLY));
  const std::vector<uint8_t> bytes = BRISVALE_TRY(read_up_to(table.get(), kMountTableLimit));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto entry = parse_mount_entry(text.substr(start, end - start));
    if (entry && entry->id == mount_id) return entry;
    start = end + 1;
  }
  return std::optional<MountEntry>{};
}

// The UUID that udev gives the block device as a link name, without reading the device.
std::string uuid_from_udev(dev_t device) {
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception, and the caller goes on to probe the device.
  std::error_code error;
  for (const auto& link : std::filesystem::directory_iterator("/dev/disk/by-uuid", error)) {
    struct stat target {};
    // stat follows the link to the device node. The number to compare is st_rdev, the device the
    // node stands for, not st_dev, the filesystem the node lies on.
    if (::stat(link.path().c_str(), &target) == 0 && S_ISBLK(target.st_mode) && target.st_rdev == device) {
      return link.path().filename().string();
    }
  }
  return {};
}

struct ProbeFree {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

// The UUID read from the filesystem's own superblock; reading the device needs the right to.
std::string uuid_from_device(const std::string& device) {
  const std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeFree> probe(
      blkid_new_probe_from_filename(device.c_str()));
  if (!probe) return {};
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID);
  // Anything but 0 means that nothing was found, that the signatures were ambiguous or that
  // reading failed; none of these gives a UUID to rely on.
  if (blkid_do_safeprobe(probe.get()) != 0) return {};
  const char* value = nullptr;
  size_t length = 0;
  if (blkid_probe_lookup_value(probe.get(), "UUID", &value, &length) != 0 || value == nullptr) return {};
  // Stops at a terminating zero if the reported length includes one, so that it does not become
  // part of the UUID.
  return std::string(value, ::strnlen(value, length));
}

std::string volume_of(const MountEntry& mount) {
  struct stat device {};
  // A source that is no path, such as "tmpfs", or one that cannot be examined is kept as plain
  // text.
  if (!mount.source.starts_with('/') || ::stat(mount.source.c_str(), &device) != 0) {
    return "source:" + mount.source;
  }
  // A block device's name changes from one plug to the next; only its filesystem's UUID stays.
  if (!S_ISBLK(device.st_mode)) return "source:" + mount.source;
  // The udev links come first because they work without the right to read the device.
  std::string uuid = uuid_from_udev(device.st_rdev);
  if (uuid.empty()) uuid = uuid_from_device(mount.source);
  return uuid.empty() ? std::string() : "uuid:" + uuid;
}

}  // namespace

std::optional<MountEntry> parse_mount_entry(std::string_view line) {
  const std::vector<std::string_view> fields = split_fields(line);
  // id, parent id, major:minor, root, mount point, options, optional fields..., "-", type, source.
  if (fields.size() < 9) return std::nullopt;
  // Optional fields vary in number, so the source is located from the "-". The search starts after
  // the fixed fields, so that a "-" among those is not taken for it.
  size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 2 >= fields.size()) return std::nullopt;
  const auto id = parse_decimal(fields[0]);
  if (!id) return std::nullopt;
  return MountEntry{
      .id = *id,
      .root = unescape_field(fields[3]),
      .mount_point = unescape_field(fields[4]),
      .source = unescape_field(fields[separator + 2]),
  };
}

std::optional<std::string> path_inside_volume(const MountEntry& mount, std::string_view path) {
  std::string_view below;
  // The root mount point already ends in the slash that the general case below looks for after the
  // mount point.
  if (mount.mount_point == "/") {
    if (!path.starts_with('/')) return std::nullopt;
    below = path.substr(1);
  } else if (path == mount.mount_point) {
    below = {};
  } else if (path.starts_with(mount.mount_point) && path[mount.mount_point.size()] == '/') {
    below = path.substr(mount.mount_point.size() + 1);
  } else {
    return std::nullopt;
  }
  // For a bind mount of "/photos/2024" at "/home/me/bound", the path "/home/me/bound/May" leaves
  // "May" and gives "/photos/2024/May".
  std::string inside = mount.root;
  if (below.empty()) return inside.empty() ? std::string("/") : inside;
  if (inside.empty() || inside.back() != '/') inside += '/';
  inside += below;
  return inside;
}

OsResult<VolumePlace> volume_place_of(int dir, const std::filesystem::path& path) {
  const EntryStat held = BRISVALE_TRY(stat_fd(dir));
  // An id of 0 is taken as no mount id, so there is nothing to look up.
  if (held.mount_id == 0) return std::unexpected(OsError{ENOENT});
  const std::optional<MountEntry> mount = BRISVALE_TRY(find_mount(held.mount_id));
  if (!mount) return std::unexpected(OsError{ENOENT});
  std::optional<std::string> inside = path_inside_volume(*mount, path.native());
  if (!inside) return std::unexpected(OsError{ENOENT});
  // The volume may be empty here, so callers have to allow for that even on success.
  return VolumePlace{volume_of(*mount), std::move(*inside)};
}

bool names_its_volume(const VolumePlace& place) { return place.volume.starts_with("uuid:"); }

PlaceMatch match_volume_place(const VolumePlace& recorded, const VolumePlace& now) {
  // The path is compared first: a different path settles the answer even when a volume is unknown
  // or both UUIDs are equal.
  if (recorded.path != now.path) return PlaceMatch::OtherPath;
  // This has to precede the comparison of volumes, or two empty names or two "source:tmpfs" would
  // count as the same volume.
  if (!names_its_volume(recorded) || !names_its_volume(now)) return PlaceMatch::Unknown;
  return recorded.volume == now.volume ? PlaceMatch::Same : PlaceMatch::OtherVolume;
}

}  // namespace brisvale::platform
