// The phone's access to one video file: the file opened beneath its folder and read by position,
// and the media type its extension gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "pairing/exec/desktop_host.h"
#include "platform/unique_fd.h"

namespace brisvale::app {

// "video/mp4" (mp4, m4v), "video/quicktime" (mov), "video/webm", "video/x-matroska" (mkv),
// "video/x-msvideo" (avi), "video/x-ms-wmv" (wmv), "video/3gpp" (3gp); "application/octet-stream"
// for any other extension or none. The extension is compared as given (lower-cased by the caller).
std::string_view media_content_type(std::optional<std::string_view> extension);

// An open file and the size it had when it was opened. Each read names its own offset, so no read
// depends on an earlier one; reading at or past the end gives 0 bytes.
class OpenedMediaFile final : public pairing::MediaFile {
 public:
  OpenedMediaFile(platform::UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}

  uint64_t size() const override { return size_; }
  std::expected<size_t, platform::OsError> read_at(std::span<uint8_t> buffer, uint64_t offset) override;

 private:
  platform::UniqueFd fd_;
  uint64_t size_ = 0;
};

}  // namespace brisvale::app
