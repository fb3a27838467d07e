// TrashError: why a move into Trash or a restore from it failed, with its display text, and the
// one conversion of a granted-folder failure into it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/safety/fs_safety_error.h"

namespace brisvale::desktop {

// BothNamesRemain: the move into the Trash linked the file there and could remove neither name,
// so the file is still in place and in the Trash as well. PlaceholderRemains: the file is still in
// place, and the empty file that reserved its Trash name could not be removed.
enum class TrashErrorKind : uint8_t { TrashUnavailable, MoveFailed, BothNamesRemain, PlaceholderRemains };

struct TrashError {
  TrashErrorKind kind = TrashErrorKind::MoveFailed;
  std::string text;
  bool operator==(const TrashError&) const = default;
};

template <typename T>
using TrashResult = std::expected<T, TrashError>;

// "Trash unavailable: {text}", else "move to Trash failed: {text}".
std::string display_trash_error(const TrashError& error);

// MoveFailed (BothNamesRemain and PlaceholderRemains for those granted-folder errors) with its
// display text.
TrashError trash_error_from_fs(const FsSafetyError& error);

// A failure the system reports as "not permitted" gets a sentence on how to grant disk access.
// That setting exists on another desktop only, so no error here is given the sentence.
std::string add_disk_access_hint(std::string text);

}  // namespace brisvale::desktop
