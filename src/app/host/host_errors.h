// How the failures of folder browsing and of HLS playback become the host's one-byte error, by
// one rule for every operation of the host.
#pragma once

#include "desktop/browser/browse_error.h"
#include "desktop/playback/playback_error.h"
#include "pairing/protocol/host_preview.h"

namespace brisvale::app {

// FolderUnavailable is NotFound (an unknown folder or image), PosterUnavailable is
// NoPreviewFrame, every other browsing error Unavailable.
pairing::HostError host_error_from_browse(desktop::BrowseError error);

// SegmentOutOfRange is NotFound, everything else Unavailable.
pairing::HostError host_error_from_playback(desktop::PlaybackError error);

}  // namespace brisvale::app
