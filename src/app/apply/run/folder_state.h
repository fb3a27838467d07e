// What a failed change or undo can blame on its folder rather than on the photo: the folder is
// no longer in place (its drive went away, or was mounted again while the folder still held the
// old mount), or its filesystem is mounted read-only.
#pragma once

#include <cstdint>

#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

enum class FolderState : uint8_t { Usable, Unavailable, ReadOnly };

// A state that cannot be read counts as usable: the failure's own error then speaks for itself.
FolderState folder_state(const desktop::AuthorizedFolder& folder);

}  // namespace brisvale::app
