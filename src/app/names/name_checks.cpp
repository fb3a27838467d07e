/*
 * Turns names into forms the window and the phone can use. Folder names go to the protocol's
 * normalizer, display names are cut by UTF-16 length and then tested, and photo paths are reduced
 * to their last component. The functions keep no state.
 */
#include "app/names/name_checks.h"

#include "pairing/protocol/field_checks.h"
#include "platform/utf8.h"

namespace brisvale::app {

std::optional<std::string> check_new_folder_name(std::string_view proposed) {
  return pairing::normalize_folder_name(proposed);
}

std::optional<std::string> truncate_display_name(std::string_view name) {
  // Bytes that are not UTF-8 are no characters the phone could show.
  if (!platform::is_valid_utf8(name)) return std::nullopt;
  size_t units = 0;
  size_t pos = 0;
  while (pos < name.size()) {
    size_t next = pos;
    auto c = platform::next_code_point(name, next);
    const size_t width = *c > 0xFFFF ? 2 : 1;
    // The position advances only once a character fits, so none is split: after 127 letters a
    // two-unit emoji would make 129, and the cut stays at byte 127.
    if (units + width > kMaxDisplayNameUtf16Units) break;
    units += width;
    pos = next;
  }
  std::string prefix(name.substr(0, pos));
  if (!pairing::is_safe_display_name(prefix)) return std::nullopt;
  return prefix;
}

std::string display_file_name(const std::filesystem::path& relative) {
  std::string_view text = relative.native();
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  const size_t separator = text.find_last_of("/\\");
  if (separator != std::string_view::npos) text.remove_prefix(separator + 1);
  if (text.empty() || text == "." || text == "..") return "photo";
  return platform::utf8_lossy(text);
}

}  // namespace brisvale::app
