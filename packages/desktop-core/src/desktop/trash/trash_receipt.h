// TrashReceipt: where a trashed file went, as the outcome record keeps it so that undo can
// move the file back.
#pragma once

#include <string>
#include <string_view>

namespace brisvale::desktop {

inline constexpr std::string_view kUserTrashProvider = "user_trash";
inline constexpr std::string_view kVolumeTrashProvider = "volume_trash";
inline constexpr std::string_view kStagedTrashProvider = "staged";

struct TrashReceipt {
  std::string provider;  // one of the three provider names above
  std::string location;  // the Trash folder's path joined with the token, as display text
  std::string token;     // the file's name inside the Trash folder
  std::string snapshot;  // fingerprint text of the file as verified inside the Trash folder
  bool restorable = true;
  bool operator==(const TrashReceipt&) const = default;
};

}  // namespace brisvale::desktop
