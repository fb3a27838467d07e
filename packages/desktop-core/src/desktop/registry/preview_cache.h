// The per-folder cache of finished previews: a preview job is looked up under the key of its
// content and size, and a preview rendered on a miss is stored for the next request.
//
// Both calls run under the registry lock; the caller renders between them without it
// (prepare_preview_job and preview_service of preview/preview_job.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "desktop/browser/browse_error.h"
#include "desktop/preview/preview_job.h"
#include "desktop/preview/preview_size.h"
#include "desktop/preview/render_preview.h"
#include "desktop/registry/registry.h"

namespace brisvale::desktop {

inline constexpr size_t kMaxCachedPreviews = 64;
inline constexpr uint64_t kMaxCachedPreviewBytes = 16'777'216;

struct PreviewHit {
  RenderedPreview preview;
};
struct PreviewMiss {
  PreviewRequest request;
};
using PreviewLookup = std::variant<PreviewHit, PreviewMiss>;

// Under the registry lock. A hit becomes the newest entry and hands out a copy; a miss hands the
// job's source on in a request. FolderUnavailable when the folder is no longer open.
BrowseResult<PreviewLookup> find_cached_preview(FolderRegistry& registry, PreviewJob job, PreviewSize size);

// Under the registry lock. Adds a copy as the newest entry, evicting the oldest ones beyond 64
// entries or 16 MiB (a single larger entry is kept alone). A key already present, or a folder no
// longer open, changes nothing.
void store_cached_preview(FolderRegistry& registry, std::string_view folder_id, std::string_view cache_key,
                          const RenderedPreview& preview);

}  // namespace brisvale::desktop
