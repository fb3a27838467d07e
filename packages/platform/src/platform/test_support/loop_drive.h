// For tests of a drive that goes away: a small ext4 image mounted on a loop device at a folder
// of the test, which the test can detach (as a pulled USB drive: `umount -l`, so descriptors
// kept open go on working on the detached mount), mount again at the same place, or make
// read-only. It can also be pulled for real (the filesystem instance is shut down, so what still
// holds it gets I/O errors) and plugged in anew on another loop device, as a replugged drive
// comes back as a new device. Mounting needs root; where it cannot be done the test is skipped with the reason.
// The drive is unmounted when the object goes, before the caller's temporary folder is removed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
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
  // The device number of the filesystem at the mount point (0 when none is mounted there).
  uint64_t device() const {
    struct stat st {};
    return mounted_ && ::stat(mount_point_.c_str(), &st) == 0 ? st.st_dev : 0;
  }

  // The drive is pulled out: the filesystem stops answering (where it can be shut down) and the
  // mount goes; descriptors kept open stay on the dead instance.
  bool pull() {
    if (!mounted_) return false;
    pulled_from_ = device();
    const int dir = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      // What was written before is flushed first, as a drive that was synced before it went.
      uint32_t flush_first = 0;
      (void)::ioctl(dir, kShutdown, &flush_first);
      ::close(dir);
    }
    return detach();
  }

  // The drive is plugged in again and comes back as a new device: the image is mounted at the same
  // place from a loop device other than the one it was last on.
  bool plug_in_anew() {
    if (mounted_) return false;
    if (!run("losetup --find --show " + quoted(image_))) return false;
    std::string device = first_line();
    struct stat st {};
    if (pulled_from_ != 0 && ::stat(device.c_str(), &st) == 0 && st.st_rdev == pulled_from_) {
      // The old device was free again: a second one is taken while it is held, and it is let go.
      const std::string held = device;
      const bool taken = run("losetup --find --show " + quoted(image_));
      device = taken ? first_line() : std::string();
      (void)run("losetup -d " + held);
      if (!taken) return false;
    }
    mounted_ = run("mount " + device + " " + quoted(mount_point_));
    // Once mounted, the device goes away by itself with the mount; unmounted, it goes now.
    (void)run("losetup -d " + device);
    return mounted_;
  }

  bool make_read_only() { return mounted_ && run("mount -o remount,ro " + quoted(mount_point_)); }
  bool make_writable() { return mounted_ && run("mount -o remount,rw " + quoted(mount_point_)); }

 private:
  // FS_IOC_SHUTDOWN, which ext4 and xfs offer.
  static constexpr unsigned long kShutdown = _IOR('X', 125, uint32_t);

  static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

  std::string first_line() const { return last_output_.substr(0, last_output_.find('\n')); }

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
  uint64_t pulled_from_ = 0;
  std::optional<std::string> reason_;
  std::string last_output_;
};

}  // namespace brisvale::platform::test_support

// Ends the test with a skip that gives the reason when the drive could not be mounted.
#define BRISVALE_NEED_LOOP_DRIVE(drive)                                                   \
  do {                                                                                    \
    if ((drive).unavailable()) GTEST_SKIP() << "no loop drive: " << *(drive).unavailable(); \
  } while (false)
