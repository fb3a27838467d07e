// For the drive helpers and the tests over them: waiting for what the kernel does to a drive, and
// making bytes durable before a drive goes.
//
// The kernel finishes some of a drive's events after the command that asked for them returned:
// `losetup -d` only marks a loop device to be let go at its last close, and whatever else has it
// open at that moment (udev, blkid, another run's `losetup -j` or `mount -o loop`, which open
// every loop device they look at) delays that. So each helper waits for the event itself, with
// a bound far above the time it takes on a busy machine, and never samples the state once. None
// of these opens a loop device it did not set up: the state is read from /proc and /sys.
// Header-only, so it stays out of the product library.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brisvale::platform::test_support {

// Far above the time a mount, an unmount, a driver's end or a loop device's release takes on a
// busy machine; only a drive that is broken reaches it.
inline constexpr std::chrono::seconds kDriveEventBound{120};

// Polls `done` until it holds (true) or `bound` passed (false, after a last look).
template <typename Done>
bool wait_for_drive_event(Done done, std::chrono::steady_clock::duration bound = kDriveEventBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A path as /proc/self/mountinfo writes it: space, tab, newline and backslash in octal.
inline std::string mountinfo_path(const std::string& path) {
  std::string out;
  for (const char c : path) {
    switch (c) {
      case ' ': out += "\\040"; break;
      case '\t': out += "\\011"; break;
      case '\n': out += "\\012"; break;
      case '\\': out += "\\134"; break;
      default: out += c;
    }
  }
  return out;
}

// The filesystem type mounted at `mount_point` in this process's mount table ("ext4",
// "fuse.fault_fs", ...), or "" when nothing is mounted there.
inline std::string mounted_type_at(const std::filesystem::path& mount_point) {
  const std::string wanted = mountinfo_path(mount_point.string());
  std::ifstream table("/proc/self/mountinfo");
  std::string type;
  for (std::string line; std::getline(table, line);) {
    // id, parent, device, root, mount point, options, optional fields, "-", type, source, ...
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point != wanted) continue;
    std::string field;
    while (fields >> field && field != "-") {
    }
    fields >> type;  // the last mount at the point is the one that shows
    if (type.empty()) type = "?";
  }
  return type;
}

inline bool mount_listed(const std::filesystem::path& mount_point) { return !mounted_type_at(mount_point).empty(); }

// The file a loop device is bound to as /sys shows it ("" when it is bound to none, or is gone).
inline std::string loop_backing_file(const std::string& device) {
  std::ifstream in("/sys/block/" + std::filesystem::path(device).filename().string() + "/loop/backing_file");
  std::string backing;
  std::getline(in, backing);
  return backing;
}

// Whether the loop device is still bound to the image (whose path is canonical).
inline bool loop_device_holds(const std::string& device, const std::filesystem::path& image) {
  const std::string backing = loop_backing_file(device);
  return backing == image.string() || backing == image.string() + " (deleted)";
}

// Every loop device still bound to the image (whose path is canonical), as /dev paths. Read from
// /sys, unlike `losetup -j`, which opens every loop device of the machine and so holds other runs'
// devices a moment longer.
inline std::vector<std::string> loop_devices_holding(const std::filesystem::path& image) {
  std::vector<std::string> devices;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("loop")) continue;
    if (loop_device_holds("/dev/" + name, image)) devices.push_back("/dev/" + name);
  }
  return devices;
}

// Writes what a block device holds in the kernel's cache through to its medium (for a loop device,
// into its image), whoever else has it open; true when that worked.
inline bool flush_block_device(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

// fsync of a folder, so that the names in it last; true when that worked.
inline bool sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Writes the file and makes it durable as the program does before it reports a change: the
// file's bytes are synced, then its folder; true when every step worked. A test that expects the
// bytes back after its drive was pulled writes them so.
inline bool write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    ok = written > 0;
    if (ok) done += static_cast<size_t>(written);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  return sync_folder(path.parent_path()) && ok;
}

}  // namespace brisvale::platform::test_support
