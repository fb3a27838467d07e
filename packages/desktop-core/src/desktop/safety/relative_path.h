// The path vocabulary of granted folders: splitting a relative path into parts, its parent and
// final name, the plain-name test, and comparing absolute paths by their components. Built on
// the platform's one path splitter (platform/path_parts.h).
//
// A relative path splits at "/" and "\"; doubled and trailing separators make no part, and a "."
// part that is not the first is dropped. It is made of plain names when it has no drive prefix
// ("C:"), no leading separator, no leading "." part and no ".." part. Names are bytes; a name
// holding a NUL byte is never plain, because the system would cut it there.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvale::desktop {

// The parts of a relative path made of plain names, or nullopt when it is not.
std::optional<std::vector<std::string>> plain_parts(std::string_view relative);

// Every part of the path, ".." included; a leading "." part is dropped like the others.
std::vector<std::string> relative_components(std::string_view relative);

struct ParentAndName {
  std::filesystem::path parent;  // the parts before the name joined with "/"; empty in the folder itself
  std::string name;
};

// Where a file of a relative path lies. None when the path has no final name: it is empty, only
// "." parts, or ends in "..".
std::optional<ParentAndName> split_parent_and_name(std::string_view relative);

// True when the text is exactly one plain name, with no separator anywhere.
bool is_single_plain_name(std::string_view name);

// The parts joined with "/", the form the directory-relative layer takes.
std::string join_parts(const std::vector<std::string>& parts);

// Absolute paths compared by their "/"-separated components (exact bytes), so "/a//b/" and
// "/a/b" are equal. Orders component by component.
std::strong_ordering compare_path_components(const std::filesystem::path& a,
                                             const std::filesystem::path& b);
bool paths_equal_by_components(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` is `prefix` or lies below it, by components.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace brisvale::desktop
