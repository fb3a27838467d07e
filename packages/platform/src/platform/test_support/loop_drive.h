// For tests of a drive that goes away: a small ext4 image mounted on a loop device at a folder
// of the test, which the test can detach (as a pulled USB drive: lazily when something holds it,
// so descriptors kept open go on working on the detached mount), mount again at the same place, or
// make read-only. Mounting needs root; where it cannot be done the test is skipped with the reason.
// The drive is unmounted when the object goes, before the caller's temporary folder is removed.
//
// The image keeps one loop device of its own, from `losetup -f --show` (which finds and binds a
// free one in one step, so that two runs at once never share one), from first mount to the end:
// mounted again, the same device hands back the detached mount's filesystem while that lingers.
// Each step returns once the kernel has done it: a mount listed or gone, and at the end the loop
// device no longer bound to the image, unless a lingering detached mount still holds it (it then
// goes with that mount's last holder).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/test_support/drive_waits.h"

namespace brisvale::platform::test_support {

class LoopDrive {
 public:
  // Makes `work/drive.img` and mounts it at `work/drive`; `unavailable()` says why it could not.
  explicit LoopDrive(const std::filesystem::path& work) : image_(work / "drive.img"), mount_point_(work / "drive") {
    if (::geteuid() != 0) {
      reason_ = "mounting a loop device needs root";
      return;
    }
    std::filesystem::create_directories(mount_point_);
    mount_point_ = std::filesystem::canonical(mount_point_);
    image_ = mount_point_.parent_path() / "drive.img";
    if (!run("truncate -s 8M " + quoted(image_)) || !run("mkfs.ext4 -q -F " + quoted(image_))) {
      reason_ = "no ext4 image could be made: " + last_output_;
      return;
    }
    if (!run("losetup -f --show " + quoted(image_))) {
      reason_ = "no loop device could be set up: " + last_output_;
      return;
    }
    device_ = last_output_.substr(0, last_output_.find('\n'));
    if (!attach()) reason_ = "the ext4 image could not be mounted on a loop device: " + last_output_;
  }
  LoopDrive(const LoopDrive&) = delete;
  LoopDrive& operator=(const LoopDrive&) = delete;
  ~LoopDrive() {
    if (mounted_) (void)take_off();
    if (device_.empty()) return;
    (void)run("losetup -d " + quoted(device_));
    if (lingering_) return;
    if (!wait_for_drive_event([this] { return !loop_device_holds(device_, image_); })) {
      ADD_FAILURE() << device_ << " still holds " << image_ << " " << kDriveEventBound.count()
                    << " s after it was let go";
    }
  }

  const std::optional<std::string>& unavailable() const { return reason_; }
  const std::filesystem::path& mount_point() const { return mount_point_; }
  // The loop device the image is on, and the image (canonical paths).
  const std::string& device() const { return device_; }
  const std::filesystem::path& image() const { return image_; }

  // The drive goes away; whatever still holds it open works on the detached mount. True once the
  // mount is no longer listed.
  bool detach() {
    if (!mounted_ || !take_off()) return false;
    mounted_ = false;
    return true;
  }
  // The same drive is mounted again at the same place; true once it is listed there.
  bool attach() {
    mounted_ = !device_.empty() && run("mount -t ext4 " + quoted(device_) + " " + quoted(mount_point_)) &&
               wait_for_drive_event([this] { return mount_listed(mount_point_); });
    return mounted_;
  }
  bool make_read_only() { return mounted_ && run("mount -o remount,ro " + quoted(mount_point_)); }
  bool make_writable() { return mounted_ && run("mount -o remount,rw " + quoted(mount_point_)); }

 private:
  static std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  // Unmounts, lazily when something holds the mount; true once it is no longer listed.
  bool take_off() {
    if (!run("umount " + quoted(mount_point_))) {
      if (!run("umount -l " + quoted(mount_point_))) return false;
      lingering_ = true;
    }
    return wait_for_drive_event([this] { return !mount_listed(mount_point_); });
  }

  // Runs the command with its output kept for a reason; true when it exited 0.
  bool run(const std::string& command) {
    const std::filesystem::path output = mount_point_.parent_path() / "drive-command.out";
    const int status = std::system((command + " >" + quoted(output) + " 2>&1").c_str());
    std::ifstream in(output);
    last_output_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status == 0;
  }

  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  std::string device_;
  bool mounted_ = false;
  // A detach left the mount lingering for what held it open, which then also holds the device.
  bool lingering_ = false;
  std::optional<std::string> reason_;
  std::string last_output_;
};

}  // namespace brisvale::platform::test_support

// Ends the test with a skip that gives the reason when the drive could not be mounted.
#define BRISVALE_NEED_LOOP_DRIVE(drive)                                                   \
  do {                                                                                    \
    if ((drive).unavailable()) GTEST_SKIP() << "no loop drive: " << *(drive).unavailable(); \
  } while (false)
