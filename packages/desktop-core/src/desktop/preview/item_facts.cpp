#include "desktop/preview/item_facts.h"

#include "desktop/browser/media_kind.h"
#include "platform/dir_fs.h"

namespace brisvale::desktop {

std::optional<std::string> item_extension(const std::filesystem::path& relative) {
  std::optional<std::string_view> extension = path_extension(relative.native());
  if (!extension) return std::nullopt;
  std::string lowered(*extension);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::expected<platform::UniqueFd, BrowseError> open_video_file(const AuthorizedFolder& folder,
                                                                    const std::filesystem::path& relative) {
  std::optional<std::string_view> extension = path_extension(relative.native());
  if (!extension || !is_video_extension(*extension)) return std::unexpected(BrowseError::FolderUnavailable);
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative);
  if (!file) return std::unexpected(BrowseError::Unreadable);
  return std::move(*file);
}

std::expected<uint64_t, BrowseError> item_file_size(const AuthorizedFolder& folder,
                                                         const std::filesystem::path& relative) {
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative);
  if (!file) return std::unexpected(BrowseError::Unreadable);
  platform::OsResult<platform::EntryStat> stat = platform::stat_fd(file->get());
  if (!stat) return std::unexpected(BrowseError::Unreadable);
  return stat->size;
}

VideoInfo item_video_info(const AuthorizedFolder& folder, const std::filesystem::path& relative) {
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative);
  if (!file) return VideoInfo{};
  return read_mp4_info(file->get());
}

}  // namespace brisvale::desktop
