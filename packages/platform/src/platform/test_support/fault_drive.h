// For tests of a photo drive that refuses chosen calls: the fault_fs passthrough (a FUSE
// filesystem of this repository's own) mounts `work/backing` at `work/drive`, and the test says
// which calls fail with which errno through `refuse`. Where FUSE cannot be had (no /dev/fuse, not
// root) the test is skipped with the reason, and fails instead in CI (CI=true).
//
// The drive is unmounted when the object goes (lazily when something still holds it), also when
// the test fails, and its daemon is waited for. Each wait is for the event itself (the mount
// listed, the mount gone, the daemon ended), bounded far above the time it takes on a busy
// machine. The mount point lies in the caller's folder, so runs at once keep apart.
//
// A test target that uses it defines BRISVALE_FAULT_FS_PROGRAM as the daemon's path.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/test_support/drive_waits.h"
#include "platform/test_support/second_filesystem.h"

namespace brisvale::platform::test_support {

class FaultDrive {
 public:
  // `mount_name` is the mount point's name in `work`.
  explicit FaultDrive(const std::filesystem::path& work, const std::string& mount_name = "drive")
      : backing_(work / "backing"), mount_point_(work / mount_name), control_(work / "drive-faults") {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "/dev/fuse cannot be opened";
      return;
    }
    if (::geteuid() != 0) {
      reason_ = "mounting the FUSE test drive needs root";
      return;
    }
    std::filesystem::create_directories(backing_);
    std::filesystem::create_directories(mount_point_);
    refuse("");
    auto daemon = ChildProcess::spawn(BRISVALE_FAULT_FS_PROGRAM,
                                      {backing_.string(), mount_point_.string(), control_.string()}, ChildOutput::Null);
    if (!daemon) {
      reason_ = "fault_fs could not be started: " + daemon.error().display();
      return;
    }
    daemon_.emplace(std::move(*daemon));
    // Starting and mounting takes milliseconds; the bound only keeps a broken mount from hanging.
    bool ended = false;
    const bool listed = wait_for_drive_event([&] {
      auto status = daemon_->try_wait();
      ended = !status || status->has_value();
      return ended || mounted();
    });
    if (ended) {
      reason_ = "fault_fs ended before its drive was mounted";
      daemon_.reset();
    } else if (!listed) {
      reason_ = "the fault_fs drive did not appear in " + std::to_string(kDriveEventBound.count()) + " s";
    }
  }
  FaultDrive(const FaultDrive&) = delete;
  FaultDrive& operator=(const FaultDrive&) = delete;
  ~FaultDrive() {
    if (!daemon_) return;
    if (mounted() && !run("fusermount3 -u " + quoted(mount_point_))) (void)run("fusermount3 -uz " + quoted(mount_point_));
    if (!wait_for_drive_event([this] { return !mounted(); })) {
      ADD_FAILURE() << "the fault_fs drive at " << mount_point_ << " is still mounted";
    }
    // Once unmounted the daemon ends by itself (a lazily detached one once nothing holds it any
    // more); the bound is for one that hangs, which is then killed.
    if (!wait_for_drive_event([this] {
          auto ended = daemon_->try_wait();
          return !ended || ended->has_value();
        })) {
      ADD_FAILURE() << "fault_fs did not end " << kDriveEventBound.count() << " s after its drive was unmounted";
    }
    daemon_.reset();
  }

  const std::optional<std::string>& unavailable() const { return reason_; }
  // The mounted drive, and the folder whose files it shows (reached without faults).
  const std::filesystem::path& mount_point() const { return mount_point_; }
  const std::filesystem::path& backing() const { return backing_; }

  // From now on the drive answers as `faults` says: lines "CALL ERRNO [SUFFIX]" with CALL one of
  // link, unlink, rename, noreplace, create, write, flush, fsync, mkdir, utimens, lost (see fault_fs.cpp), and ERRNO
  // "hold" to stop a link, unlink, rename, create, write, fsync, read, mkdir or utimens there; ""
  // refuses nothing.
  // The path (below the mount point, with its leading "/") of the call a "hold" line stops, once
  // the drive is holding it; none when it did not come to that within the bound.
  std::optional<std::string> wait_until_held() const {
    const std::filesystem::path marker = control_.string() + ".held";
    if (!wait_for_drive_event([&] { return std::filesystem::exists(marker); })) return std::nullopt;
    std::ifstream in(marker);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Waits until the drive has answered the call it was holding.
  bool wait_until_answered() const {
    const std::filesystem::path marker = control_.string() + ".held";
    return wait_for_drive_event([&] { return !std::filesystem::exists(marker); });
  }

  void refuse(const std::string& faults) {
    const std::filesystem::path next = control_.string() + ".next";
    {
      std::ofstream out(next, std::ios::trunc);
      out << faults;
    }
    std::filesystem::rename(next, control_);
  }

 private:
  static std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  bool run(const std::string& command) const {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  // Whether the mount point is a fault_fs mount, from this process's mount table.
  bool mounted() const { return mounted_type_at(mount_point_) == "fuse.fault_fs"; }

  std::filesystem::path backing_;
  std::filesystem::path mount_point_;
  std::filesystem::path control_;
  std::optional<ChildProcess> daemon_;
  std::optional<std::string> reason_;
};

}  // namespace brisvale::platform::test_support

// Ends the test unless the drive is mounted: a failure in CI, a skip with the reason elsewhere.
#define BRISVALE_NEED_FAULT_DRIVE(drive)                                                     \
  do {                                                                                       \
    if ((drive).unavailable()) {                                                             \
      if (::brisvale::platform::test_support::running_in_ci()) {                             \
        FAIL() << "no FUSE test drive, which CI must provide: " << *(drive).unavailable();   \
      }                                                                                      \
      GTEST_SKIP() << "no FUSE test drive: " << *(drive).unavailable();                      \
    }                                                                                        \
  } while (false)
