// The preview of a photo named by a path rather than by a listed item (the preview of a
// journalled operation): read through the granted folder, rendered at Thumbnail size, and
// returned with the hash of exactly the bytes that were rendered, so that the caller can check
// them against the hash it recorded.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/browser/browse_error.h"
#include "desktop/preview/render_preview.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::desktop {

struct ListedPhotoPreview {
  RenderedPreview preview;
  std::string source_hash;  // BLAKE3 of the rendered bytes, 64 lower-case hex digits
};

// FolderUnavailable for a name that is no photo (or has a video extension) and for a file that
// cannot be opened through the folder; Unreadable when its size or contents cannot be read;
// TooLarge above 32 MiB (decided before reading); otherwise render_preview's result.
BrowseResult<ListedPhotoPreview> preview_listed_photo(const AuthorizedFolder& folder,
                                                      const std::filesystem::path& relative_path);

}  // namespace brisvale::desktop
