// The names a trashed file gets inside a Trash folder, and the binary metadata record that
// describes a file in the disk Trash's native record format.
//
// All of it is pure: the random part of a name is passed in (32 lower-case hexadecimal digits of
// a version-4 UUID), and the deletion time is a FILETIME given by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::desktop {

// The text after the last "." of the name, case kept; none for a name without a ".", a name
// whose last "." is its first character, and "..". A name ending in "." has an empty extension.
std::optional<std::string> trash_file_extension(std::string_view file_name);

// The name inside the user or staged Trash: the 32 digits, "-", the file's name.
std::string unique_trash_name(std::string_view uuid_hex, std::string_view file_name);

// Whether `trash_name` is a name `unique_trash_name` gives the file `file_name`: exactly 32
// lower-case hexadecimal digits, "-", then the file's name. A name a person gave a file in the
// Trash ("backup-a.jpg") is not one.
bool is_unique_trash_name_of(std::string_view trash_name, std::string_view file_name);

// The name inside the disk Trash: "$R", the first 6 digits, then "." and the extension when
// there is one.
std::string volume_trash_name(std::string_view uuid_hex, std::string_view file_name);

// 32 lower-case hexadecimal digits of a new random version-4 UUID.
std::string new_trash_uuid_hex();

// The name of the metadata record beside a "$R" data file: its first two characters replaced
// by "$I"; none when the token does not start with "$R".
std::optional<std::string> volume_metadata_name(std::string_view token);

// The former path as recorded: a leading "\\?\" is dropped when the text is at least 4 bytes.
std::string recorded_former_path(std::string_view display_path);

// The metadata record, little-endian: version 2, the file size, the deletion FILETIME, the
// number N of UTF-16 units of the former path including its terminating zero, and the path in
// UTF-16 followed by a zero unit; 28 + 2 * N bytes.
std::string encode_volume_metadata_record(uint64_t size, uint64_t deletion_file_time, std::string_view former_path);

}  // namespace brisvale::desktop
