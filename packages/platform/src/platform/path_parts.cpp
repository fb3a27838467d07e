/*
 * Cuts path texts by scanning bytes, forwards for the full list and backwards for the last part.
 * The results are views into the caller's text, which must outlive them.
 */
#include "platform/path_parts.h"

namespace brisvale::platform {
namespace {

bool is_separator(char c, PathSeparators separators) {
  return c == '/' || (c == '\\' && separators == PathSeparators::SlashOrBackslash);
}

}  // namespace

std::vector<std::string_view> path_parts(std::string_view path, PathSeparators separators) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = pos;
    while (end < path.size() && !is_separator(path[end], separators)) ++end;
    // Neighbouring separators give an empty part: "/abs//x/" is cut into "", "abs", "" and "x", of
    // which "abs" and "x" are kept.
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

ParentAndLast split_at_last_slash(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Walks back from the end without allocating: the scan asks this of every entry it lists.
std::optional<std::string_view> last_path_part(std::string_view path) {
  while (!path.empty()) {
    const ParentAndLast split = split_at_last_slash(path);
    if (split.last == "..") return std::nullopt;
    if (!split.last.empty() && split.last != ".") return split.last;
    // An empty or "." end is dropped and the rest tried: "a/b/." goes on with "a/b" and gives "b",
    // while "/" leaves nothing and gives none.
    path = split.parent;
  }
  return std::nullopt;
}

std::optional<std::string_view> name_extension(std::string_view name) {
  // The last dot of ".." is at index 1, so the rule below would give it an empty extension.
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace brisvale::platform
