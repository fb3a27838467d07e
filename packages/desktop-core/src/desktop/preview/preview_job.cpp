/*
 * Turns a listed item into a preview job and builds the key under which the finished preview is
 * cached. A video is named by its revision tag and carries a poster source, so its contents are
 * not read here; a photo is read whole and named by the hash of those bytes.
 */
#include "desktop/preview/preview_job.h"

#include "desktop/browser/file_revision.h"
#include "desktop/browser/media_kind.h"
#include "desktop/preview/photo_bytes.h"
#include "platform/dir_fs.h"
#include "platform/try.h"

namespace brisvale::desktop {
namespace {

BrowseResult<platform::ReusableBuffer> read_unchanged_photo(const AuthorizedFolder& folder,
                                                        const std::filesystem::path& relative) {
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative);
  if (!file) return std::unexpected(BrowseError::Unreadable);
  platform::OsResult<platform::EntryStat> before = platform::stat_fd(file->get());
  if (!before) return std::unexpected(BrowseError::Unreadable);
  if (before->size > kMaxPreviewInputBytes) return std::unexpected(BrowseError::TooLarge);
  auto bytes = read_photo_bytes(file->get(), before->size);
  if (!bytes) return std::unexpected(BrowseError::Unreadable);
  // Catches growth past the limit during the read: a file of 10 MiB that becomes 40 MiB stops at
  // 33,554,433 bytes and is reported as TooLarge, not Unreadable.
  if (bytes->size() > kMaxPreviewInputBytes) return std::unexpected(BrowseError::TooLarge);
  platform::OsResult<platform::EntryStat> after = platform::stat_fd(file->get());
  // The second stat uses the same descriptor, so both describe the same file. A change of size or
  // times, or a byte count other than the first size, means the bytes may mix two states of the
  // photo.
  if (!after || after->size != before->size || after->modified != before->modified ||
      after->created != before->created || bytes->size() != before->size) {
    return std::unexpected(BrowseError::Unreadable);
  }
  return std::move(*bytes);
}

}  // namespace

BrowseResult<PreviewJob> prepare_preview_job(const ItemRef& item) {
  const AuthorizedFolder folder = authorized_folder_of(item);
  if (is_video_path(item.relative_path.native())) {
    std::string tag = BRISVALE_TRY(file_revision(folder, item.relative_path));
    return PreviewJob{item.folder_id, item.image_id, std::move(tag),
                      PosterSource{item.folder_id, item.image_id, folder, item.relative_path, item.posters}};
  }
  platform::ReusableBuffer bytes = BRISVALE_TRY(read_unchanged_photo(folder, item.relative_path));
  // The hash must be taken before the buffer is moved into the job.
  std::string key = content_hash_hex(bytes);
  return PreviewJob{item.folder_id, item.image_id, std::move(key), std::move(bytes)};
}

std::string preview_cache_key(const PreviewJob& job, PreviewSize size) {
  std::string key = job.image_id;
  key += ':';
  // Uses pixels rather than the size code, so an unknown code shares the thumbnail's entry: both
  // give "<image id>:384:<content key>".
  key += std::to_string(preview_size_pixels(size));
  key += ':';
  key += job.content_key;
  return key;
}

}  // namespace brisvale::desktop
