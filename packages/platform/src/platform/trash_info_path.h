// Reading a ".trashinfo" record back: the path its trashed file came from, as the record's
// "Path=" key gives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisvale::platform {

// The decoded value of "Path=" in the "[Trash Info]" group, the first such key counting; none
// when the group or the key is missing, or the value is empty or not well-formed
// percent-encoding. The value is returned as written: absolute, or relative to the Trash's
// filesystem top when another program wrote it so.
std::optional<std::string> trash_info_former_path(std::string_view record);

}  // namespace brisvale::platform
