#include "platform/trash_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "platform/write_faults.h"

namespace brisvale::platform {

namespace {

bool kept_unescaped(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == '/';
}

std::string record_name(std::string_view name) { return std::string(name) + ".trashinfo"; }

}  // namespace

std::string format_trash_info(std::string_view absolute_path, const std::tm& local_time) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string record = "[Trash Info]\nPath=";
  for (char c : absolute_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept_unescaped(byte)) {
      record.push_back(c);
    } else {
      record.push_back('%');
      record.push_back(kHex[byte >> 4]);
      record.push_back(kHex[byte & 0xF]);
    }
  }
  char date[96];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", local_time.tm_year + 1900, local_time.tm_mon + 1,
                local_time.tm_mday, local_time.tm_hour, local_time.tm_min, local_time.tm_sec);
  record += "\nDeletionDate=";
  record += date;
  record += "\n";
  return record;
}

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

std::expected<void, OsError> write_trash_info(int info_dir_fd, std::string_view name, std::string_view record) {
  // Created under its final name, never replacing one: the name is what claims the Trash name for
  // this file, and it needs neither a hard link nor a temporary file, which many drives lack or
  // could leave behind.
  const std::string file_name = record_name(name);
  UniqueFd file(::openat(info_dir_fd, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(last_os_error());
  auto written = [&]() -> std::expected<void, OsError> {
    if (const int injected = injected_write_fault(WriteKind::Record); injected != 0) {
      return std::unexpected(OsError{injected});
    }
    if (auto all = write_all(file.get(), record); !all) return all;
    if (::fsync(file.get()) != 0) return std::unexpected(last_os_error());
    return {};
  }();
  if (!written) {
    // A torn record would name a file that never came; the one just created is ours to remove.
    ::unlinkat(info_dir_fd, file_name.c_str(), 0);
    return written;
  }
  // The record stands; a failed flush of the folder only leaves its durability in doubt.
  (void)sync_fd(info_dir_fd);
  return {};
}

std::expected<void, OsError> remove_trash_info(int info_dir_fd, std::string_view name) {
  if (::unlinkat(info_dir_fd, record_name(name).c_str(), 0) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace brisvale::platform
