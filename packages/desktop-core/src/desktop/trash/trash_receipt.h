// TrashReceipt: where a trashed file went, as the outcome record keeps it so that undo can
// move the file back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::desktop {

// The three Trash folders a file can go to, in the order they are tried.
enum class TrashProvider : uint8_t { UserTrash, VolumeTrash, Staged };

// The provider's word as outcome records store it: "user_trash", "volume_trash", "staged".
std::string_view trash_provider_word(TrashProvider provider);

// The provider a stored word names; none for any other text.
std::optional<TrashProvider> match_trash_provider(std::string_view word);

struct TrashReceipt {
  // A provider's word; kept as stored, so that a record naming an unknown provider still reads
  // and is refused only when a restore is asked of it.
  std::string provider;
  std::string location;  // the Trash folder's path joined with the token, as display text
  std::string token;     // the file's name inside the Trash folder
  std::string snapshot;  // fingerprint text of the file as verified inside the Trash folder
  bool restorable = true;
  bool operator==(const TrashReceipt&) const = default;
};

}  // namespace brisvale::desktop
