// The checks and shortenings of names that the window and the phone show or propose: a new
// subfolder name, a name cut to what the phone can show, and the display name of a photo.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::app {

inline constexpr size_t kMaxDisplayNameUtf16Units = 128;

// The proposed name without Unicode white space at its ends, when that has 1 to 100 characters,
// does not begin with "." and holds no "/", "\" or control character; otherwise none. The file
// name rule is applied again when the folder is created.
std::optional<std::string> check_new_folder_name(std::string_view proposed);

// The longest prefix of whole characters that fits in 128 UTF-16 code units, when that prefix is
// a safe display name; otherwise none.
std::optional<std::string> truncate_display_name(std::string_view name);

// The last component of a relative path as text (bytes that are not UTF-8 become U+FFFD), or
// "photo" when the path has no last component.
std::string display_file_name(const std::filesystem::path& relative);

}  // namespace brisvale::app
