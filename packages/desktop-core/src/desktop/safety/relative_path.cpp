#include "desktop/safety/relative_path.h"

#include <algorithm>

namespace brisvale::desktop {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string_view> absolute_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::vector<std::string>> plain_parts(std::string_view relative) {
  if (!relative.empty() && is_separator(relative.front())) return std::nullopt;
  if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  size_t pos = 0;
  bool first = true;
  while (pos < relative.size()) {
    size_t end = pos;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::string_view part = relative.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    if (part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    parts.emplace_back(part);
    first = false;
  }
  return parts;
}

bool is_single_plain_name(std::string_view name) {
  auto parts = plain_parts(name);
  return parts && parts->size() == 1 && (*parts)[0] == name;
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

std::strong_ordering compare_path_components(const std::filesystem::path& a,
                                             const std::filesystem::path& b) {
  const auto left = absolute_components(a.native());
  const auto right = absolute_components(b.native());
  return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end());
}

bool paths_equal_by_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return compare_path_components(a, b) == std::strong_ordering::equal;
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  const auto whole = absolute_components(path.native());
  const auto head = absolute_components(prefix.native());
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

}  // namespace brisvale::desktop
