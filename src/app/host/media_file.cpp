/*
 * Gives the media type for a video's extension and reads an opened file at offsets the caller
 * names.
 */
#include "app/host/media_file.h"

#include <array>
#include <utility>

#include "platform/file_io.h"

namespace brisvale::app {

std::string_view media_content_type(std::optional<std::string_view> extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"mkv", "video/x-matroska"},
      {"avi", "video/x-msvideo"},
      {"wmv", "video/x-ms-wmv"},
      {"3gp", "video/3gpp"},
  }};
  if (extension) {
    for (const auto& [known, type] : kTypes) {
      if (*extension == known) return type;
    }
  }
  return "application/octet-stream";
}

std::expected<size_t, platform::OsError> OpenedMediaFile::read_at(std::span<uint8_t> buffer, uint64_t offset) {
  // Only the offset is held against the size taken at opening; the length is not cut. With size
  // 100, a 20-byte read at 90 is passed on whole, so callers must use the returned count.
  if (buffer.empty() || offset >= size_) return size_t{0};
  return platform::read_once_at(fd_.get(), buffer.data(), buffer.size(), offset);
}

}  // namespace brisvale::app
