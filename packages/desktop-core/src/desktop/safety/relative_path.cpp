/*
 * Splits relative paths into parts and compares absolute ones by component. plain_parts is the
 * strict splitter and refuses a path that is not made of plain names, while relative_components
 * accepts any path and keeps "..". The name test builds on the first, the parent split on the
 * second.
 */
#include "desktop/safety/relative_path.h"

#include <algorithm>

#include "platform/path_parts.h"

namespace brisvale::desktop {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits at "/" only, so a backslash in an absolute path stays part of a name. The views point
// into `path`, whose text must outlive them.
std::vector<std::string_view> absolute_components(std::string_view path) {
  return platform::path_parts(path, platform::PathSeparators::Slash);
}

}  // namespace

// The start of the path is checked on the raw text because splitting loses it: "/etc" and "./etc"
// would both come out as the single part "etc". An empty path gives an empty list, not nullopt.
std::optional<std::vector<std::string>> plain_parts(std::string_view relative) {
  if (!relative.empty() && is_separator(relative.front())) return std::nullopt;
  if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':') return std::nullopt;
  // A leading "." part: "." alone or before a separator.
  if (relative == "." || (relative.size() >= 2 && relative[0] == '.' && is_separator(relative[1]))) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  for (std::string_view part : platform::path_parts(relative, platform::PathSeparators::SlashOrBackslash)) {
    if (part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

std::vector<std::string> relative_components(std::string_view relative) {
  std::vector<std::string> parts;
  for (std::string_view part : platform::path_parts(relative, platform::PathSeparators::SlashOrBackslash)) {
    parts.emplace_back(part);
  }
  return parts;
}

// Only a final ".." is refused. Earlier ones stay in the parent, so "a/../b" gives the parent
// "a/.." and the name "b".
std::optional<ParentAndName> split_parent_and_name(std::string_view relative) {
  auto parts = relative_components(relative);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  ParentAndName split{{}, std::move(parts.back())};
  parts.pop_back();
  split.parent = join_parts(parts);
  return split;
}

bool is_single_plain_name(std::string_view name) {
  auto parts = plain_parts(name);
  // Comparing the part with the whole input catches separators that splitting drops: "x/" yields
  // the one part "x", which differs from "x/".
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
  // The size test must come first, because std::equal reads as many components from `whole` as
  // `head` has.
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

}  // namespace brisvale::desktop
