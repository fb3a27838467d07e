// The mounted-filesystem test helper: each filesystem is really mounted at the folder, offers what
// the tests over it rely on, survives going away and coming back, and leaves no mount and no loop
// device behind.
#include "platform/test_support/mounted_filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/temp_dir.h"
#include "platform/unique_fd.h"

namespace brisvale::platform {
namespace {

namespace fs = std::filesystem;
using test_support::Filesystem;
using test_support::MountedFilesystem;

struct Case {
  Filesystem kind;
  bool no_replace_rename;
  bool hard_links;
};

// The FUSE drivers here are built on libfuse 2 (or its like) and have no no-replace rename; exFAT
// and FAT have no hard links at all.
constexpr Case kCases[] = {
    {Filesystem::Ext4, true, true},   {Filesystem::Btrfs, true, true},
    {Filesystem::Xfs, true, true},    {Filesystem::ExFat, false, false},
    {Filesystem::Fat32, false, false}, {Filesystem::Ntfs, false, true},
    {Filesystem::FusePassthrough, false, true},
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

dev_t device_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_dev;
}

// The loop devices still bound to the image, as one text for a message ("" when none is).
std::string loop_devices_of(const fs::path& image) {
  std::string devices;
  for (const std::string& device : test_support::loop_devices_holding(image)) devices += device + " ";
  return devices;
}

class MountedFilesystemTest : public ::testing::TestWithParam<Case> {};

TEST_P(MountedFilesystemTest, MountsComesBackAndLeavesNothing) {
  const Case& c = GetParam();
  auto work = TempDir::create("mounted-fs-", fs::current_path());
  ASSERT_TRUE(work.has_value());
  fs::path mount_point;
  {
    MountedFilesystem drive(c.kind, work->path());
    BRISVALE_NEED_MOUNTED_FILESYSTEM(drive);
    mount_point = drive.mount_point();
    ASSERT_TRUE(test_support::mounted_filesystem_detail::listed_as_mount_point(mount_point));
    EXPECT_NE(device_of(mount_point), device_of(mount_point.parent_path()));

    ASSERT_TRUE(test_support::write_file_durably(mount_point / "a.jpg", "photo a"));
    const int renamed = ::renameat2(AT_FDCWD, (mount_point / "a.jpg").c_str(), AT_FDCWD,
                                    (mount_point / "b.jpg").c_str(), RENAME_NOREPLACE);
    EXPECT_EQ(renamed == 0, c.no_replace_rename) << std::strerror(errno);
    if (renamed == 0) fs::rename(mount_point / "b.jpg", mount_point / "a.jpg");
    const int linked = ::link((mount_point / "a.jpg").c_str(), (mount_point / "c.jpg").c_str());
    EXPECT_EQ(linked == 0, c.hard_links) << std::strerror(errno);
    if (linked == 0) fs::remove(mount_point / "c.jpg");

    // Gone while a file on it is held open, and back with its bytes. They and the folder's names
    // were made durable first, as the program makes what it changes: a FUSE driver is stopped when
    // its drive goes while held, and what it had not written would be lost, as on a pulled card.
    ASSERT_TRUE(test_support::sync_folder(mount_point));
    UniqueFd held(::open((mount_point / "a.jpg").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_TRUE(drive.detach()) << drive.driver_log();
    EXPECT_FALSE(fs::exists(mount_point / "a.jpg"));
    ASSERT_TRUE(drive.attach()) << drive.driver_log();
    EXPECT_EQ(read_all(mount_point / "a.jpg"), "photo a") << drive.driver_log();
    write_all(mount_point / "d.jpg", "photo d");
  }
  EXPECT_FALSE(test_support::mounted_filesystem_detail::listed_as_mount_point(mount_point));
  EXPECT_FALSE(fs::exists(mount_point / "d.jpg"));
  // Every loop device the image was on is let go: the kernel does that at its last close, which
  // whatever else had it open a moment (udev, another run's losetup) delays.
  const fs::path image = mount_point.parent_path() / "drive.img";
  if (fs::exists(image)) {
    EXPECT_TRUE(test_support::wait_for_drive_event([&] { return loop_devices_of(image).empty(); }))
        << "still bound to the image: " << loop_devices_of(image);
  }
}

INSTANTIATE_TEST_SUITE_P(Filesystems, MountedFilesystemTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return test_support::filesystem_slug(info.param.kind);
                         });

}  // namespace
}  // namespace brisvale::platform
