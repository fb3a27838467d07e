// Previews of one image of an open folder through the folder's preview cache, for the phone
// (`fetch_preview`, with the revision the phone's listing reports) and for the window
// (`preview_image`).
//
// The registry mutex is held three times, briefly: to resolve the item, to look the cache up and
// to store a new preview. Reading, hashing and rendering run with no lock held, so previews of
// several images render in parallel. Nothing here takes the workspace lock.
#pragma once

#include <string>
#include <string_view>

#include "app/workspace/workspace.h"
#include "desktop/browser/browse_error.h"
#include "desktop/preview/render_preview.h"

namespace brisvale::app {

struct FetchedPreview {
  desktop::RenderedPreview preview;
  // The content key: the BLAKE3 hex of a photo's bytes, or a video's version tag.
  std::string revision;
};

// FolderUnavailable for a poisoned registry mutex and for an unknown folder or image; the other
// errors as reading, the cache and rendering report them. A store into the cache that cannot be
// made never fails the call.
desktop::BrowseResult<FetchedPreview> fetch_preview(DesktopWorkspace& workspace, std::string_view folder_id,
                                                    std::string_view image_id, desktop::PreviewSize size);

enum class PreviewDetail { Thumbnail, Full };

// The window's preview: 384 pixels, or 3840 with detail. The window shows the error's sentence.
desktop::BrowseResult<desktop::RenderedPreview> preview_image(DesktopWorkspace& workspace, std::string_view folder_id,
                                                              std::string_view image_id, PreviewDetail detail);

}  // namespace brisvale::app
