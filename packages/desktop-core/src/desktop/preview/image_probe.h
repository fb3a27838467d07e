// The display size of a photo read from its header, without decoding any pixel.
//
// Reads go through an 8 KiB buffer and never past the first 32 MiB of the file. Unlike the
// renderer, the probe sets no pixel-count or decoded-size limit, makes no WebP container check
// of its own, and probes a longer file from its first 32 MiB instead of refusing it.
#pragma once

#include <expected>
#include <filesystem>

#include "desktop/browser/browse_error.h"
#include "desktop/preview/box_shrink.h"
#include "desktop/preview/image_input.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::desktop {

// Width and height after the recorded orientation (exchanged for Exif orientations 5 to 8).
// Unreadable when the file cannot be opened through the folder; Unsupported for everything
// after that: an unreadable start, an unrecognised format, a refused header or Exif block.
BrowseResult<ImageSize> probe_image(const AuthorizedFolder& folder,
                                                       const std::filesystem::path& relative);

// The same probe on an input positioned at the start of the image.
BrowseResult<ImageSize> probe_image_input(ImageInput& input);

}  // namespace brisvale::desktop
