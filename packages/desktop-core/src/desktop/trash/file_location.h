// Where a file of a relative path lies: the parts of the path, its final file name and its
// parent, in the path vocabulary of granted folders ("/" and "\" separate, empty parts and "."
// parts after the first make no part).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvale::desktop {

// Every part of the path, ".." included; a leading "." part is dropped like the others.
std::vector<std::string> relative_components(std::string_view relative);

struct ParentAndName {
  std::filesystem::path parent;  // the parts before the name joined with "/"; empty in the folder itself
  std::string name;
};

// None when the path has no final name: it is empty, only "." parts, or ends in "..".
std::optional<ParentAndName> split_parent_and_name(std::string_view relative);

}  // namespace brisvale::desktop
