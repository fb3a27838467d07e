// The road from a listed item to its preview: the preview job that reads what a preview is made
// from and names its content, the per-folder cache of finished previews, and the preview
// service that renders photos directly and makes video posters through the shared poster cache.
//
// The caller holds the registry lock only around find_cached_preview and store_cached_preview;
// prepare_preview_job and preview_service read files and render without it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "desktop/browser/browse_error.h"
#include "desktop/browser/registry.h"
#include "desktop/preview/poster_cache.h"
#include "desktop/preview/render_preview.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::desktop {

inline constexpr size_t kMaxCachedPreviews = 64;
inline constexpr uint64_t kMaxCachedPreviewBytes = 16'777'216;

// What a video's preview is made from: the video, reached through its granted folder.
struct PosterSource {
  std::string folder_id;
  std::string image_id;
  AuthorizedFolder folder;
  std::filesystem::path relative_path;
  SharedPosterCache posters;
};

// A photo's whole file (at most 32 MiB), or a video's poster source.
using PreviewSource = std::variant<std::vector<uint8_t>, PosterSource>;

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

struct PreviewHit {
  RenderedPreview preview;
};
struct PreviewMiss {
  PreviewRequest request;
};
using PreviewLookup = std::variant<PreviewHit, PreviewMiss>;

// A video (by extension): its version tag; a photo: its bytes, read once and checked unchanged
// while read (Unreadable otherwise; TooLarge beyond 32 MiB).
BrowseResult<PreviewJob> prepare_preview_job(const ItemRef& item);

// "<image id>:<pixels>:<content key>".
std::string preview_cache_key(const PreviewJob& job, PreviewSize size);

// Under the registry lock. A hit becomes the newest entry and hands out a copy; a miss hands the
// job's source on in a request. FolderUnavailable when the folder is no longer open.
BrowseResult<PreviewLookup> find_cached_preview(FolderRegistry& registry, PreviewJob job, PreviewSize size);

// Under the registry lock. Adds a copy as the newest entry, evicting the oldest ones beyond 64
// entries or 16 MiB (a single larger entry is kept alone). A key already present, or a folder no
// longer open, changes nothing.
void store_cached_preview(FolderRegistry& registry, std::string_view folder_id, std::string_view cache_key,
                          const RenderedPreview& preview);

// Without the registry lock; a video request may wait for another thread's render of the same
// poster. Photos: render_preview's result. Videos: PosterUnavailable for a remembered or new
// failure and for poster bytes that do not decode; Unreadable when the video moved or changed
// while its poster was made; FolderUnavailable when the poster cache's lock is poisoned.
BrowseResult<RenderedPreview> preview_service(PreviewRequest request);

}  // namespace brisvale::desktop
