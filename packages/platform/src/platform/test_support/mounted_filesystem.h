// For tests over the filesystems people keep photos on: a test names one and gets a freshly made,
// empty, mounted folder. ext4, btrfs and xfs are the kernel's own, on a loop device over an image
// file; exFAT, FAT32 and NTFS go through their FUSE drivers on a loop device (this machine's kernel
// has no FAT or exFAT driver); the FUSE passthrough is bindfs over a scratch folder. The FUSE
// drivers have no no-replace rename, and exFAT and FAT have no hard links: that is the point.
//
// Mounting needs root (and /dev/fuse for FUSE). Where the machine refuses, `unavailable()` says
// why and the test is skipped, except in CI, where it fails, so that a missing install step
// cannot hide a filesystem that went untested. Failing to make or mount an image where nothing
// refuses is a failure everywhere.
//
// detach() is a pulled drive: the mount goes away at once even while something holds it open (a
// FUSE driver is then stopped, so what was held open answers with errors, as on a real unplug;
// a kernel mount lingers for what was held open). attach() mounts the same filesystem again at
// the same place. pull() also cuts a lingering kernel mount off where the filesystem can be shut
// down, and plug_in_anew() mounts the image again from a loop device other than the one it was
// last on, as a replugged drive comes back as a new device. The destructor unmounts, stops the
// driver and detaches the loop device, also when the test failed, before the caller's temporary
// folder is removed.
//
// Each step returns once the kernel has done it (drive_waits.h): a mount is listed, an unmount
// is no longer listed, a driver has ended, and a loop device let go while nothing held it is no
// longer bound to the image (something else that had it open, as udev or another run's `losetup
// -j`, delays that). A loop device that a lingering detached mount still holds goes with that
// mount's last holder, which only the caller can close. What a FUSE driver wrote before it ended
// is on the image before its loop device is let go (the device's cache is written through), so
// that the next mount of the image reads it whoever else had the device open.
//
// Allocation and cleanup stay with this drive's own things, so that two runs at once on one
// machine keep apart: loop devices come from `losetup -f --show` and only those are let go, and
// the mount point lies in the caller's folder.
// Header-only, so it stays out of the product library.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/test_support/drive_waits.h"
#include "platform/test_support/second_filesystem.h"

namespace brisvale::platform::test_support {

enum class Filesystem { Ext4, Btrfs, Xfs, ExFat, Fat32, Ntfs, FusePassthrough };

inline std::string_view filesystem_name(Filesystem kind) {
  switch (kind) {
    case Filesystem::Ext4: return "ext4";
    case Filesystem::Btrfs: return "btrfs";
    case Filesystem::Xfs: return "xfs";
    case Filesystem::ExFat: return "exFAT";
    case Filesystem::Fat32: return "FAT32";
    case Filesystem::Ntfs: return "NTFS";
    case Filesystem::FusePassthrough: return "FUSE passthrough";
  }
  return "unknown";
}

// For test messages.
inline void PrintTo(Filesystem kind, std::ostream* out) { *out << filesystem_name(kind); }

// A name made of letters and digits only, for test names.
inline std::string filesystem_slug(Filesystem kind) {
  std::string slug;
  for (const char c : filesystem_name(kind)) {
    if (std::isalnum(static_cast<unsigned char>(c))) slug += c;
  }
  return slug;
}

// What the filesystem's tools can do, for tests whose expectations depend on it.
inline bool filesystem_takes_non_ascii_names(Filesystem kind) {
  // fusefat refuses to create any name outside ASCII (EPERM); the others store UTF-8 names.
  return kind != Filesystem::Fat32;
}

namespace mounted_filesystem_detail {

struct Recipe {
  std::string_view folder;      // below the caller's work folder
  std::string_view image_size;  // empty: no image (the passthrough)
  std::vector<std::string> make;       // the mkfs command, the image's path appended
  std::string_view kernel_type;        // the kernel's filesystem type, or empty for a FUSE driver
  std::vector<std::string> driver;     // the FUSE driver in the foreground, source and mount point appended
};

inline Recipe recipe(Filesystem kind) {
  switch (kind) {
    case Filesystem::Ext4: return {"ext4", "16M", {"mkfs.ext4", "-q", "-F"}, "ext4", {}};
    case Filesystem::Btrfs: return {"btrfs", "128M", {"mkfs.btrfs", "-q", "-f"}, "btrfs", {}};
    case Filesystem::Xfs: return {"xfs", "320M", {"mkfs.xfs", "-q", "-f"}, "xfs", {}};
    case Filesystem::ExFat: return {"exfat", "16M", {"mkfs.exfat"}, "", {"mount.exfat-fuse", "-d"}};
    case Filesystem::Fat32: return {"fat32", "64M", {"mkfs.vfat", "-F", "32"}, "", {"fusefat", "-f", "-o", "rw+"}};
    case Filesystem::Ntfs: return {"ntfs", "16M", {"mkfs.ntfs", "-F", "-Q", "-q"}, "", {"ntfs-3g", "-o", "no_detach"}};
    case Filesystem::FusePassthrough: return {"passthrough", "", {}, "", {"bindfs", "-f"}};
  }
  return {};
}

inline std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + shell_quoted(word);
  return out;
}

inline bool program_installed(const std::string& program) {
  return std::system(("command -v " + shell_quoted(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and backslash in octal.
inline std::string mountinfo_escaped(const std::string& path) { return mountinfo_path(path); }

inline bool listed_as_mount_point(const std::filesystem::path& mount_point) { return mount_listed(mount_point); }

// Far above the time a mount or an unmount takes on a busy machine.
inline constexpr std::chrono::seconds kMountBound = kDriveEventBound;

}  // namespace mounted_filesystem_detail

class MountedFilesystem {
 public:
  // Makes the filesystem in `work/<its name>/` and mounts it at `work/<its name>/drive`.
  MountedFilesystem(Filesystem kind, const std::filesystem::path& work)
      : kind_(kind), recipe_(mounted_filesystem_detail::recipe(kind)), base_(work / recipe_.folder) {
    std::filesystem::create_directories(base_ / "drive");
    base_ = std::filesystem::canonical(base_);
    mount_point_ = base_ / "drive";
    if (const auto refusal = refusal_reason()) {
      refuse(*refusal);
      return;
    }
    if (!make()) return;
    if (!attach()) fail(std::string(filesystem_name(kind_)) + " could not be mounted: " + last_output_);
  }
  MountedFilesystem(const MountedFilesystem&) = delete;
  MountedFilesystem& operator=(const MountedFilesystem&) = delete;
  ~MountedFilesystem() {
    (void)detach();
    // Whatever a failed step left mounted goes too.
    if (mounted_filesystem_detail::listed_as_mount_point(mount_point_)) {
      (void)run("umount -l " + mounted_filesystem_detail::shell_quoted(mount_point_.string()));
      (void)wait_for_drive_event([this] { return !mounted_filesystem_detail::listed_as_mount_point(mount_point_); });
      lingering_ = true;
    }
    release_loop_device(lingering_);
    const std::string left = wait_until_released();
    if (!left.empty()) ADD_FAILURE() << filesystem_name(kind_) << ": " << left;
  }

  Filesystem kind() const { return kind_; }
  const std::filesystem::path& mount_point() const { return mount_point_; }
  // Why there is no mounted folder; `refused()` says whether the machine refused it.
  const std::optional<std::string>& unavailable() const { return reason_; }
  bool refused() const { return refused_; }
  // The FUSE driver's own words, for a failure message.
  std::string driver_log() const { return read_text(base_ / "driver.log"); }
  // The image the drive's filesystem lies in (none for the passthrough), a canonical path.
  std::filesystem::path image() const { return recipe_.image_size.empty() ? std::filesystem::path() : image_path(); }

  // The drive goes away at once, whatever holds it open; true once it is no longer listed, its
  // driver has ended and, where nothing held it, its loop device is let go.
  bool detach() {
    if (!mounted_) return false;
    const std::string target = mounted_filesystem_detail::shell_quoted(mount_point_.string());
    const bool lazily = !run("umount " + target);
    if (lazily && !run("umount -l " + target)) return false;
    mounted_ = false;
    lingering_ = lingering_ || lazily;
    bool released = true;
    if (driver_) {
      // A lazily detached FUSE mount keeps its driver for as long as anything holds it; stopping
      // the driver cuts those holders off, and it still writes out what it has before it ends.
      if (lazily) (void)::kill(driver_->pid(), SIGTERM);
      const bool ended = wait_for_drive_event([this] {
        auto status = driver_->try_wait();
        return !status || status->has_value();
      });
      driver_.reset();  // a driver that did not end is killed
      // What the driver wrote is on the image before its device goes, whoever else has it open
      // (a lingering fuseblk mount keeps the device open, and so its cache, until its holders go).
      if (!loop_device_.empty() && !flush_block_device(loop_device_)) released = false;
      release_loop_device(lazily);
      if (!lazily && !wait_until_released().empty()) released = false;
      lingering_ = false;
      if (!ended) return false;
    }
    return wait_for_drive_event([this] { return !mounted_filesystem_detail::listed_as_mount_point(mount_point_); }) &&
           released;
  }

  // The device number of the filesystem at the mount point; 0 when none is mounted there.
  uint64_t device() const {
    struct stat st {};
    return mounted_ && ::stat(mount_point_.c_str(), &st) == 0 ? st.st_dev : 0;
  }

  // The drive is pulled out: a kernel filesystem stops answering what still holds it (where it can
  // be shut down; what was written is flushed first), then the drive goes as with detach().
  bool pull() {
    if (!mounted_) return false;
    last_device_ = device();
    if (!recipe_.kernel_type.empty()) {
      const int dir = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        uint32_t flush_first = 0;
        (void)::ioctl(dir, kShutdown, &flush_first);
        ::close(dir);
      }
    }
    return detach();
  }

  // The drive is plugged in again as a new device: the image is mounted at the same place from a
  // loop device other than the one it was on when it was pulled.
  bool plug_in_anew() {
    if (mounted_ || recipe_.image_size.empty()) return false;
    // The pulled drive's device goes with its lingering mount, if one still holds it.
    release_loop_device(lingering_);
    lingering_ = false;
    if (!set_up_loop_device_other_than(last_device_)) return false;
    if (!recipe_.kernel_type.empty()) return attach();
    if (start_driver(loop_device_)) return true;
    release_loop_device(false);
    return false;
  }

  // The same filesystem is mounted again at the same place; true once it is listed there.
  bool attach() {
    if (mounted_) return true;
    if (!recipe_.kernel_type.empty()) {
      using mounted_filesystem_detail::shell_quoted;
      mounted_ = run("mount -t " + std::string(recipe_.kernel_type) + " " + shell_quoted(loop_device_) + " " +
                     shell_quoted(mount_point_.string())) &&
                 wait_for_drive_event([this] { return mounted_filesystem_detail::listed_as_mount_point(mount_point_); });
      return mounted_;
    }
    // A FUSE driver gets a loop device of its own for each mount: on the one a lingering detached
    // mount still holds, the kernel would hand back that mount's dead superblock.
    if (recipe_.image_size.empty()) return start_driver((base_ / "source").string());
    if (!set_up_loop_device()) return false;
    if (start_driver(loop_device_)) return true;
    release_loop_device(false);
    return false;
  }

  // Waits until every loop device this drive let go while nothing held it is no longer bound to
  // the image; "" then, else which are left. (One that a lingering detached mount held when it was
  // let go is not waited for: it goes with that mount's last holder.)
  std::string wait_until_released() {
    std::string left;
    for (const Released& released : released_) {
      if (released.held) continue;
      const bool gone = wait_for_drive_event([&] { return !loop_device_holds(released.device, image_path()); });
      if (!gone) left += released.device + " still holds " + image_path().string() + " " +
                         std::to_string(kDriveEventBound.count()) + " s after it was let go; ";
    }
    std::erase_if(released_, [](const Released& released) { return !released.held; });
    return left;
  }

 private:
  struct Released {
    std::string device;
    bool held;  // by a lingering detached mount, when it was let go
  };

  std::filesystem::path image_path() const { return base_ / "drive.img"; }

  std::optional<std::string> refusal_reason() const {
    if (::geteuid() != 0) return "mounting a filesystem needs root";
    if (!recipe_.driver.empty() && ::access("/dev/fuse", R_OK | W_OK) != 0) return "there is no usable /dev/fuse";
    std::vector<std::string> programs;
    if (!recipe_.make.empty()) programs.push_back(recipe_.make.front());
    if (!recipe_.driver.empty()) programs.push_back(recipe_.driver.front());
    if (!recipe_.image_size.empty()) programs.push_back("losetup");
    for (const std::string& program : programs) {
      if (!mounted_filesystem_detail::program_installed(program)) return program + " is not installed";
    }
    return std::nullopt;
  }

  bool make() {
    using mounted_filesystem_detail::shell_quoted;
    if (recipe_.image_size.empty()) {
      std::filesystem::create_directories(base_ / "source");
      return true;
    }
    const std::string image = shell_quoted(image_path().string());
    if (!run("truncate -s " + std::string(recipe_.image_size) + " " + image) ||
        !run(mounted_filesystem_detail::joined(recipe_.make) + " " + image)) {
      fail(std::string(filesystem_name(kind_)) + " could not be made: " + last_output_);
      return false;
    }
    return recipe_.driver.empty() ? set_up_loop_device() : true;
  }

  // A free loop device over the image, found and bound in one step (so that another run that
  // looks for one at the same moment gets another).
  bool set_up_loop_device() {
    if (!run("losetup -f --show " + mounted_filesystem_detail::shell_quoted(image_path().string()))) {
      refuse("no loop device could be set up: " + last_output_);
      return false;
    }
    loop_device_ = last_output_.substr(0, last_output_.find('\n'));
    return true;
  }

  // A loop device whose number is not `avoid`: when the first free one is that, it is held while
  // the next one is taken, then let go.
  bool set_up_loop_device_other_than(uint64_t avoid) {
    if (!set_up_loop_device()) return false;
    struct stat st {};
    if (avoid == 0 || ::stat(loop_device_.c_str(), &st) != 0 || st.st_rdev != avoid) return true;
    const std::string held = loop_device_;
    const bool taken = set_up_loop_device();
    const std::string kept = loop_device_;
    loop_device_ = held;
    release_loop_device(false);
    loop_device_ = taken ? kept : std::string();
    return taken;
  }

  // Lets this drive's loop device go: `losetup -d` marks it to be let go at its last close, at
  // once when nothing else has it open. `held`: a lingering detached mount may still hold it.
  void release_loop_device(bool held) {
    if (loop_device_.empty()) return;
    (void)run("losetup -d " + mounted_filesystem_detail::shell_quoted(loop_device_));
    released_.push_back({loop_device_, held});
    loop_device_.clear();
  }

  // Runs the FUSE driver in the foreground as our child and waits until its mount is listed.
  bool start_driver(const std::string& source) {
    std::vector<std::string> args = {"-c", "log=$1; shift; exec \"$@\" >>\"$log\" 2>&1", "fuse-driver",
                                     (base_ / "driver.log").string()};
    args.insert(args.end(), recipe_.driver.begin(), recipe_.driver.end());
    args.push_back(source);
    args.push_back(mount_point_.string());
    auto started = ChildProcess::spawn("/bin/sh", args, ChildOutput::Null);
    if (!started) {
      last_output_ = "the driver could not be started";
      return false;
    }
    driver_.emplace(std::move(*started));
    bool driver_ended = false;
    const bool listed = wait_for_drive_event([&] {
      auto status = driver_->try_wait();
      driver_ended = !status || status->has_value();
      return driver_ended || mounted_filesystem_detail::listed_as_mount_point(mount_point_);
    });
    if (!listed || driver_ended) {
      last_output_ = driver_log();
      driver_.reset();
      return false;
    }
    mounted_ = true;
    return true;
  }

  void refuse(std::string reason) {
    reason_ = std::move(reason);
    refused_ = true;
  }
  void fail(std::string reason) { reason_ = std::move(reason); }

  static std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Runs the command with its output kept; true when it exited 0.
  bool run(const std::string& command) {
    const std::filesystem::path output = base_ / "command.out";
    const int status =
        std::system((command + " >" + mounted_filesystem_detail::shell_quoted(output.string()) + " 2>&1").c_str());
    last_output_ = read_text(output);
    return status == 0;
  }

  // FS_IOC_SHUTDOWN, which ext4, btrfs and xfs offer.
  static constexpr unsigned long kShutdown = _IOR('X', 125, uint32_t);

  Filesystem kind_;
  mounted_filesystem_detail::Recipe recipe_;
  std::filesystem::path base_;
  std::filesystem::path mount_point_;
  std::string loop_device_;
  std::vector<Released> released_;
  std::optional<ChildProcess> driver_;
  uint64_t last_device_ = 0;
  bool mounted_ = false;
  // A detach left the kernel filesystem's mount lingering for what held it open: its loop
  // device goes with the last holder.
  bool lingering_ = false;
  bool refused_ = false;
  std::optional<std::string> reason_;
  std::string last_output_;
};

}  // namespace brisvale::platform::test_support

// Ends the test unless the filesystem is mounted: a skip with the reason where the machine refused
// the mount (a failure in CI), a failure otherwise.
#define BRISVALE_NEED_MOUNTED_FILESYSTEM(mounted)                                                          \
  do {                                                                                                     \
    const auto& need_mounted_ = (mounted);                                                                 \
    if (need_mounted_.unavailable()) {                                                                     \
      const std::string need_what_ = std::string(::brisvale::platform::test_support::filesystem_name(      \
                                         need_mounted_.kind())) + ": " + *need_mounted_.unavailable();     \
      if (!need_mounted_.refused() || ::brisvale::platform::test_support::running_in_ci()) {               \
        FAIL() << need_what_;                                                                              \
      }                                                                                                    \
      GTEST_SKIP() << need_what_;                                                                          \
    }                                                                                                      \
  } while (false)
