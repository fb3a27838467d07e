/*
 * Derives facts about one file from a granted folder and a relative path; the ItemRef overloads at
 * the end unpack the item and forward. Facts that need metadata or contents open the file afresh
 * through the folder, so two facts asked for in turn may describe different states of it. The
 * extension comes from the path alone and touches no disk.
 */
#include "desktop/preview/item_facts.h"

#include "desktop/browser/media_kind.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/preview/image_probe.h"
#include "platform/dir_fs.h"

namespace brisvale::desktop {

std::optional<std::string> item_extension(const std::filesystem::path& relative) {
  std::optional<std::string_view> extension = path_extension(relative.native());
  if (!extension) return std::nullopt;
  std::string lowered(*extension);
  for (char& c : lowered) {
    // Folds ASCII letters without consulting the locale. The bytes of multi-byte UTF-8 characters
    // lie above 0x7F and pass unchanged, so the result stays valid UTF-8.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

BrowseResult<platform::UniqueFd> open_video_file(const AuthorizedFolder& folder,
                                                                    const std::filesystem::path& relative) {
  std::optional<std::string_view> extension = path_extension(relative.native());
  // The extension is passed as written, not folded first, so clip.MOV depends on
  // is_video_extension accepting upper case.
  if (!extension || !is_video_extension(*extension)) return std::unexpected(BrowseError::FolderUnavailable);
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative);
  if (!file) return std::unexpected(BrowseError::Unreadable);
  return std::move(*file);
}

BrowseResult<uint64_t> item_file_size(const AuthorizedFolder& folder,
                                                         const std::filesystem::path& relative) {
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative);
  if (!file) return std::unexpected(BrowseError::Unreadable);
  // The size comes from the open descriptor, not from a second lookup of the path, so a rename in
  // between cannot switch files.
  platform::OsResult<platform::EntryStat> stat = platform::stat_fd(file->get());
  if (!stat) return std::unexpected(BrowseError::Unreadable);
  return stat->size;
}

VideoInfo item_video_info(const AuthorizedFolder& folder, const std::filesystem::path& relative) {
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative);
  // Failure has no error value here: a caller sees the same empty VideoInfo for a missing file as
  // for one without MP4 facts.
  if (!file) return VideoInfo{};
  return read_mp4_info(file->get());
}

BrowseResult<std::string> item_content_hash(const AuthorizedFolder& folder, const std::filesystem::path& relative) {
  FsResult<FileFingerprint> fingerprint = hash_file_stable(folder, relative);
  if (!fingerprint) return std::unexpected(BrowseError::Unreadable);
  return fingerprint_hash_hex(*fingerprint);
}

BrowseResult<ImageSize> probe_image(const ItemRef& item) {
  // authorized_folder_of returns a temporary that lives until the end of this full expression,
  // long enough for the reference parameter of the forwarded call.
  return probe_image(authorized_folder_of(item), item.relative_path);
}
BrowseResult<platform::UniqueFd> open_video_file(const ItemRef& item) {
  return open_video_file(authorized_folder_of(item), item.relative_path);
}
BrowseResult<uint64_t> item_file_size(const ItemRef& item) {
  return item_file_size(authorized_folder_of(item), item.relative_path);
}
VideoInfo item_video_info(const ItemRef& item) { return item_video_info(authorized_folder_of(item), item.relative_path); }
BrowseResult<std::string> item_content_hash(const ItemRef& item) {
  return item_content_hash(authorized_folder_of(item), item.relative_path);
}
std::optional<std::string> item_extension(const ItemRef& item) { return item_extension(item.relative_path); }

}  // namespace brisvale::desktop
