// NameLookError: why the place of a change's name could not be had, so that nothing under it can
// be looked at, with the text a park reason gives of it.
#pragma once

#include <cstdint>
#include <string>

namespace brisvale::app {

// UnknownTrash: the name's Trash is not one this build knows. TrashUnavailable: its Trash folder
// cannot be had now, or is not where the name says. FolderUnreadable: the destination folder that
// holds it could not be opened.
enum class NameLookErrorKind : uint8_t { UnknownTrash, TrashUnavailable, FolderUnreadable };

struct NameLookError {
  NameLookErrorKind kind = NameLookErrorKind::TrashUnavailable;
  std::string text;  // the place and what failed there
  bool operator==(const NameLookError&) const = default;
};

// The text as a park reason gives it: the place and what failed there.
std::string display_name_look_error(const NameLookError& error);

}  // namespace brisvale::app
