// A temporary folder that is removed with everything in it when its owner goes away. Tests and
// benchmarks use it for their files; the product keeps no temporary folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/os_error.h"

namespace brisvale::platform {

class TempDir {
 public:
  // A new folder "<prefix>XXXXXX" with mode 0700 under `parent` (the system's temporary folder
  // when empty).
  static std::expected<TempDir, OsError> create(std::string_view prefix,
                                                const std::filesystem::path& parent = {});

  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace brisvale::platform
