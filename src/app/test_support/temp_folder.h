// Test support: a fresh temporary folder (removed with its contents when the object goes) and
// small whole-file helpers for tests that compare files before and after.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/temp_dir.h"

namespace brisvale::app::test_support {

class TempFolder {
 public:
  TempFolder() : dir_(create()) {}

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

 private:
  static platform::TempDir create() {
    auto dir = platform::TempDir::create("brisvale-app-");
    if (!dir) throw std::runtime_error("cannot create a temporary folder: " + dir.error().display());
    return std::move(*dir);
  }
  platform::TempDir dir_;
};

inline std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace brisvale::app::test_support
