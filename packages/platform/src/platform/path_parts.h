// Splitting path texts into parts: the one splitter that every path rule of the program builds
// on, with its family (the parent and the last part, the final name, a name's extension).
//
// Paths here are texts of bytes, never resolved against the disk. A part is the text between two
// separators; empty parts (doubled, leading or trailing separators) and "." parts are no parts.
// ".." is a part like any other: what it means is the caller's rule.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace brisvale::platform {

// What separates parts: "/" alone (paths of this system), or "/" and "\" (paths that may come
// from a phone or a Windows-made record).
enum class PathSeparators { Slash, SlashOrBackslash };

// The parts of `path`, in order.
std::vector<std::string_view> path_parts(std::string_view path, PathSeparators separators);

// "a/b/c" as "a/b" and "c"; a text without "/" is all last part, with an empty parent.
struct ParentAndLast {
  std::string_view parent;
  std::string_view last;
};
ParentAndLast split_at_last_slash(std::string_view path);

// The final part of a "/"-separated path; none when the path has no part or its final part is
// "..".
std::optional<std::string_view> last_path_part(std::string_view path);

// The text after the last "." of a file name; none when there is no ".", when the only one
// leads the name (".profile"), or for "..".
std::optional<std::string_view> name_extension(std::string_view name);

}  // namespace brisvale::platform
