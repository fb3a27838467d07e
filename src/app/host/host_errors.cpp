/*
 * Maps browsing and playback errors to the few the host can send, which tell a missing thing from
 * one without a preview frame and from one that cannot be had.
 */
#include "app/host/host_errors.h"

namespace brisvale::app {

pairing::HostError host_error_from_browse(desktop::BrowseError error) {
  switch (error) {
    case desktop::BrowseError::FolderUnavailable: return pairing::HostError::NotFound;
    case desktop::BrowseError::PosterUnavailable: return pairing::HostError::NoPreviewFrame;
    case desktop::BrowseError::TooLarge:
    case desktop::BrowseError::TooManyFolders:
    case desktop::BrowseError::Unsupported:
    case desktop::BrowseError::Unreadable: return pairing::HostError::Unavailable;
  }
  // The switch has no default, so that a compiler can point out an enumerator it lacks; this line
  // answers for a value outside them.
  return pairing::HostError::Unavailable;
}

pairing::HostError host_error_from_playback(desktop::PlaybackError error) {
  return error == desktop::PlaybackError::SegmentOutOfRange ? pairing::HostError::NotFound
                                                            : pairing::HostError::Unavailable;
}

}  // namespace brisvale::app
