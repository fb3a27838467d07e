// Temporary folders for the browsing tests: created empty, filled by the test, removed at the end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "desktop/safety/authorized_folder.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop::test_support {

class TestFolder {
 public:
  // Under /dev/shm when it exists, so that folders of many files are quick to make.
  TestFolder()
      : dir_(make_dir()), path_(std::filesystem::canonical(dir_.path())) {}

  const std::filesystem::path& path() const { return path_; }

  // A file of `size` bytes (sparse: nothing is written).
  void file(const std::string& name, off_t size = 0) const {
    platform::UniqueFd fd(::open((path_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid()) << name;
    if (size > 0) {
      ASSERT_EQ(::ftruncate(fd.get(), size), 0);
    }
  }
  // A file holding exactly `bytes`.
  void write(const std::string& name, std::span<const uint8_t> bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
  }
  void set_mtime(const std::string& name, int64_t seconds, long nanoseconds = 0) const {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (path_ / name).c_str(), times, 0), 0);
  }
  void directory(const std::string& name) const { std::filesystem::create_directories(path_ / name); }
  void link(const std::string& name, const std::filesystem::path& target) const {
    std::filesystem::create_symlink(target, path_ / name);
  }

  // The folder held open the way a granted folder is.
  AuthorizedFolder authorized() const {
    platform::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    return AuthorizedFolder{path_, platform::share_fd(std::move(fd))};
  }

 private:
  static platform::TempDir make_dir() {
    const std::filesystem::path parent = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "";
    auto dir = platform::TempDir::create("brisvale-browse-", parent);
    if (!dir) std::abort();
    return std::move(*dir);
  }

  platform::TempDir dir_;
  std::filesystem::path path_;
};

}  // namespace brisvale::desktop::test_support
