/*
 * Turns a photo path into a thumbnail and a hash, with the cheap refusals first: name, opening,
 * then size. Size and contents come from the same descriptor, so a rename in between cannot mix
 * two files.
 */
#include "desktop/preview/listed_photo.h"

#include "desktop/browser/media_kind.h"
#include "desktop/preview/photo_bytes.h"
#include "platform/dir_fs.h"
#include "platform/try.h"

namespace brisvale::desktop {

BrowseResult<ListedPhotoPreview> preview_listed_photo(const AuthorizedFolder& folder,
                                                      const std::filesystem::path& relative_path) {
  const std::string& name = relative_path.native();
  if (!is_media_file_name(name) || is_video_path(name)) return std::unexpected(BrowseError::FolderUnavailable);
  FsResult<platform::UniqueFd> file = open_file_in_folder(folder, relative_path);
  if (!file) return std::unexpected(BrowseError::FolderUnavailable);
  platform::OsResult<platform::EntryStat> stat = platform::stat_fd(file->get());
  if (!stat) return std::unexpected(BrowseError::Unreadable);
  if (stat->size > kMaxPreviewInputBytes) return std::unexpected(BrowseError::TooLarge);
  auto bytes = read_photo_bytes(file->get(), stat->size);
  if (!bytes) return std::unexpected(BrowseError::Unreadable);
  RenderedPreview preview = BRISVALE_TRY(render_preview(*bytes, PreviewSize::Thumbnail));
  // The hash covers the buffer that was just rendered, not a second read, so a later change to the
  // file cannot separate picture and hash.
  return ListedPhotoPreview{std::move(preview), content_hash_hex(*bytes)};
}

}  // namespace brisvale::desktop
