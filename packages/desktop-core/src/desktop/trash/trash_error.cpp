/*
 * Gives Trash failures their kind and text; the prefix is added only when an error is displayed,
 * so `text` itself carries none.
 */
#include "desktop/trash/trash_error.h"

namespace brisvale::desktop {

std::string display_trash_error(const TrashError& error) {
  const std::string_view prefix =
      error.kind == TrashErrorKind::TrashUnavailable ? "Trash unavailable: " : "move to Trash failed: ";
  return std::string(prefix) + error.text;
}

// Yields no TrashUnavailable: a kind other than the two tested below stays MoveFailed.
TrashError trash_error_from_fs(const FsSafetyError& error) {
  TrashErrorKind kind = TrashErrorKind::MoveFailed;
  if (error.kind == FsSafetyErrorKind::BothNamesRemain) kind = TrashErrorKind::BothNamesRemain;
  if (error.kind == FsSafetyErrorKind::PlaceholderRemains) kind = TrashErrorKind::PlaceholderRemains;
  return TrashError{kind, display_fs_safety_error(error)};
}

// The closing bracket in the first needle matters: "(os error 1)" matches, "(os error 13)" does
// not. Text matching neither needle comes back unchanged.
std::string add_disk_access_hint(std::string text) {
  // Operating-system errors display as "... (os error N)", so the first needle is error 1 only.
  if (text.find("os error 1)") != std::string::npos || text.find("Operation not permitted") != std::string::npos) {
    text += ". Turn on Brisvale in System Settings > Privacy & Security > Full Disk Access, reopen the app, then "
            "apply again";
  }
  return text;
}

}  // namespace brisvale::desktop
