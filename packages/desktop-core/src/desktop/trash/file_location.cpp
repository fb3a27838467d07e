/*
 * Cuts relative paths into parts as text alone, without looking at the disk, then takes the last
 * part as the name.
 */
#include "desktop/trash/file_location.h"

#include "desktop/safety/relative_path.h"

namespace brisvale::desktop {

std::vector<std::string> relative_components(std::string_view relative) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t end = relative.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    // After the last part this is size() + 1, which ends the loop.
    pos = end + 1;
  }
  return parts;
}

std::optional<ParentAndName> split_parent_and_name(std::string_view relative) {
  auto parts = relative_components(relative);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  ParentAndName split{{}, std::move(parts.back())};
  // The moved-from name must go before the join: "a//b\c.jpg" gives parent "a/b", name "c.jpg".
  parts.pop_back();
  split.parent = join_parts(parts);
  return split;
}

}  // namespace brisvale::desktop
