#include "platform/volume_place.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/temp_dir.h"
#include "platform/test_support/mounted_filesystem.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;

TEST(VolumePlaceTest, MountLinesAreReadWithTheirEscapes) {
  struct Case {
    const char* line;
    std::optional<MountEntry> entry;
  } cases[] = {
      {"36 35 98:0 / /mnt/photos rw,noatime master:1 - ext4 /dev/sdb1 rw,errors=continue",
       MountEntry{36, "/", "/mnt/photos", "/dev/sdb1"}},
      {"40 22 0:41 /sub\\040dir /media/my\\040drive rw - fuseblk /dev/loop3 rw,user_id=0",
       MountEntry{40, "/sub dir", "/media/my drive", "/dev/loop3"}},
      {"50 22 0:52 / /net rw shared:7 master:3 - nfs4 server:/export\\134x rw", MountEntry{50, "/", "/net", "server:/export\\x"}},
      {"36 35 98:0 / /mnt rw - ext4", std::nullopt},
      {"x 35 98:0 / /mnt rw - ext4 /dev/sdb1 rw", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mount_entry(c.line), c.entry) << c.line;
}

TEST(VolumePlaceTest, PathInsideTheVolumeJoinsTheMountRootAndWhatFollowsTheMountPoint) {
  const MountEntry system{1, "/", "/", "/dev/sda1"};
  const MountEntry drive{2, "/", "/mnt/d", "/dev/sdb1"};
  const MountEntry bound{3, "/photos/2024", "/home/me/bound", "/dev/sdb1"};
  struct Case {
    const MountEntry& mount;
    const char* path;
    std::optional<std::string> inside;
  } cases[] = {
      {system, "/", "/"},
      {system, "/mnt/d", "/mnt/d"},
      {drive, "/mnt/d", "/"},
      {drive, "/mnt/d/Photos", "/Photos"},
      {drive, "/mnt/dx", std::nullopt},
      {drive, "/mnt", std::nullopt},
      {bound, "/home/me/bound", "/photos/2024"},
      {bound, "/home/me/bound/May", "/photos/2024/May"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_inside_volume(c.mount, c.path), c.inside) << c.path;
}

// Only a UUID tells one volume from another; an empty volume and a mount's source tell nothing,
// also where they are equal, and a directory at another path inside its volume is elsewhere.
TEST(VolumePlaceTest, OnlyAUuidTellsOneVolumeFromAnother) {
  const VolumePlace card{"uuid:1234-ABCD", "/"};
  struct Case {
    VolumePlace recorded;
    VolumePlace now;
    PlaceMatch match;
  } cases[] = {
      {card, {"uuid:1234-ABCD", "/"}, PlaceMatch::Same},
      {card, {"uuid:9999-0000", "/"}, PlaceMatch::OtherVolume},
      {card, {"uuid:1234-ABCD", "/Photos"}, PlaceMatch::OtherPath},
      {card, {"uuid:5678-0000", "/mnt/d"}, PlaceMatch::OtherPath},
      {card, {"", "/mnt/d"}, PlaceMatch::OtherPath},
      {card, {"", "/"}, PlaceMatch::Unknown},
      {{"", "/"}, card, PlaceMatch::Unknown},
      {{"", "/"}, {"", "/"}, PlaceMatch::Unknown},
      {{"source:tmpfs", "/"}, {"source:tmpfs", "/"}, PlaceMatch::Unknown},
      {{"source:/dev/fuse", "/"}, {"source:/dev/fuse", "/"}, PlaceMatch::Unknown},
      {{"source://server/share", "/"}, {"source://server/share", "/"}, PlaceMatch::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_volume_place(c.recorded, c.now), c.match) << c.recorded.volume << " -> " << c.now.volume << c.now.path;
  }
}

using test_support::Filesystem;

class VolumePlaceDriveTest : public ::testing::TestWithParam<Filesystem> {
 protected:
  void SetUp() override {
    auto dir = TempDir::create("volume-place-", fs::current_path());
    ASSERT_TRUE(dir.has_value());
    dir_.emplace(std::move(*dir));
    drive_.emplace(GetParam(), dir_->path());
  }
  void TearDown() override { drive_.reset(); }

  VolumePlace place_of(const fs::path& path) {
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(dir.valid()) << path;
    auto place = volume_place_of(dir.get(), path);
    EXPECT_TRUE(place.has_value()) << path;
    return place.value_or(VolumePlace{});
  }

  std::optional<TempDir> dir_;
  std::optional<test_support::MountedFilesystem> drive_;
};

// The top of a drive, the empty mount point it leaves while it is away, and the same drive plugged
// in again as a new device.
TEST_P(VolumePlaceDriveTest, ADriveKeepsItsPlaceAcrossAReplugAndItsMountPointHasAnother) {
  BRISVALE_NEED_MOUNTED_FILESYSTEM(*drive_);
  const fs::path top = drive_->mount_point();
  fs::create_directories(top / "Photos");
  const VolumePlace on_drive = place_of(top);
  EXPECT_TRUE(on_drive.volume.starts_with("uuid:")) << on_drive.volume;
  EXPECT_EQ(on_drive.path, "/");
  EXPECT_EQ(place_of(top / "Photos"), (VolumePlace{on_drive.volume, "/Photos"}));

  const uint64_t first_device = drive_->device();
  ASSERT_TRUE(drive_->pull());
  const VolumePlace away = place_of(top);
  EXPECT_EQ(match_volume_place(on_drive, away), PlaceMatch::OtherPath) << away.volume << " " << away.path;

  ASSERT_TRUE(drive_->plug_in_anew());
  EXPECT_NE(drive_->device(), first_device);
  EXPECT_EQ(place_of(top), on_drive);
}

// The filesystems whose device number is their loop device's, so that a replug shows. (btrfs
// reports a device number of its own making; the FAT driver here names no device at all, so its
// volume is only the driver's name.)
INSTANTIATE_TEST_SUITE_P(Drives, VolumePlaceDriveTest,
                         ::testing::Values(Filesystem::Ext4, Filesystem::Xfs, Filesystem::ExFat, Filesystem::Ntfs),
                         [](const auto& info) { return test_support::filesystem_slug(info.param); });

}  // namespace
}  // namespace brisvale::platform
