// The road from a listed item to its preview: the preview job that reads what a preview is made
// from and names its content, and the preview service that renders photos directly and makes
// video posters through the shared poster cache. Between the two the caller looks in the open
// folder's cache of finished previews, which the registry of open folders keeps.
//
// Nothing here needs the registry or its lock: both read files and render on their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "desktop/browser/browse_error.h"
#include "desktop/preview/item_ref.h"
#include "desktop/preview/poster_cache.h"
#include "desktop/preview/preview_size.h"
#include "desktop/preview/render_preview.h"
#include "desktop/safety/authorized_folder.h"
#include "platform/reusable_buffer.h"

namespace brisvale::desktop {

// What a video's preview is made from: the video, reached through its granted folder.
struct PosterSource {
  std::string folder_id;
  std::string image_id;
  AuthorizedFolder folder;
  std::filesystem::path relative_path;
  SharedPosterCache posters;
};

// A photo's whole file (at most 32 MiB), or a video's poster source.
using PreviewSource = std::variant<platform::ReusableBuffer, PosterSource>;

struct PreviewJob {
  std::string folder_id;
  std::string image_id;
  // A photo: the BLAKE3 of the bytes read, in hex. A video: its version tag.
  std::string content_key;
  PreviewSource source;
};

struct PreviewRequest {
  std::string folder_id;
  std::string cache_key;
  PreviewSource source;
  PreviewSize size;
};

// A video (by extension): its version tag; a photo: its bytes, read once and checked unchanged
// while read (Unreadable otherwise; TooLarge beyond 32 MiB).
BrowseResult<PreviewJob> prepare_preview_job(const ItemRef& item);

// "<image id>:<pixels>:<content key>".
std::string preview_cache_key(const PreviewJob& job, PreviewSize size);

// Without the registry lock; a video request may wait for another thread's render of the same
// poster. Photos: render_preview's result. Videos: PosterUnavailable for a remembered or new
// failure and for poster bytes that do not decode; Unreadable when the video moved or changed
// while its poster was made; FolderUnavailable when the poster cache's lock is poisoned.
BrowseResult<RenderedPreview> preview_service(PreviewRequest request);

}  // namespace brisvale::desktop
