// For tests of a drive that goes away: a small ext4 image mounted on a loop device at a folder
// of the test, which the test can detach (as a pulled USB drive: `umount -l`, so descriptors
// kept open go on working on the detached mount), mount again at the same place, or make
// read-only. Mounting needs root; where it cannot be done the test is skipped with the reason.
// The drive is unmounted when the object goes, before the caller's temporary folder is removed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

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
    if (!run("truncate -s 8M " + quoted(image_)) || !run("mkfs.ext4 -q -F " + quoted(image_))) {
      reason_ = "no ext4 image could be made: " + last_output_;
      return;
    }
    if (!attach()) reason_ = "the ext4 image could not be mounted on a loop device: " + last_output_;
  }
  LoopDrive(const LoopDrive&) = delete;
  LoopDrive& operator=(const LoopDrive&) = delete;
  ~LoopDrive() {
    if (mounted_) (void)run("umount -l " + quoted(mount_point_));
  }

  const std::optional<std::string>& unavailable() const { return reason_; }
  const std::filesystem::path& mount_point() const { return mount_point_; }

  // The drive goes away; whatever still holds it open works on the detached mount.
  bool detach() {
    if (!mounted_ || !run("umount -l " + quoted(mount_point_))) return false;
    mounted_ = false;
    return true;
  }
  // The same drive is mounted again at the same place.
  bool attach() {
    mounted_ = run("mount -o loop " + quoted(image_) + " " + quoted(mount_point_));
    return mounted_;
  }
  bool make_read_only() { return mounted_ && run("mount -o remount,ro " + quoted(mount_point_)); }
  bool make_writable() { return mounted_ && run("mount -o remount,rw " + quoted(mount_point_)); }

 private:
  static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

  // Runs the command with its output kept for a reason; true when it exited 0.
  bool run(const std::string& command) {
    const std::filesystem::path output = image_.parent_path() / "drive-command.out";
    const int status = std::system((command + " >" + quoted(output) + " 2>&1").c_str());
    std::ifstream in(output);
    last_output_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status == 0;
  }

  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::optional<std::string> reason_;
  std::string last_output_;
};

}  // namespace brisvale::platform::test_support

// Ends the test with a skip that gives the reason when the drive could not be mounted.
#define BRISVALE_NEED_LOOP_DRIVE(drive)                                                   \
  do {                                                                                    \
    if ((drive).unavailable()) GTEST_SKIP() << "no loop drive: " << *(drive).unavailable(); \
  } while (false)
