// Destination ids: how a subfolder of an open folder is named to the phone and the window.
//
// A subfolder whose name is itself a safe id is its own id; any other name is "x-" followed by
// the lower-case hex of its UTF-8 bytes, when that is still a safe id (names of at most 127
// bytes). Decoding is the exact inverse: a hex form is decoded only when its text could not have
// been used as the id directly, so a name that looks like "x-41" stays its own id. A decoded
// name is handed out only when it is one plain file name (it passes `validate_file_name`), so an
// id can never lead outside the folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::app {

// The id of a subfolder name, or none when the name has no id.
std::optional<std::string> encode_destination_id(std::string_view name);

// The subfolder name an id stands for, or none. Only a single plain name that passes the file
// name rule is returned (not empty, ".", "..", no separator or NUL).
std::optional<std::string> decode_destination_id(std::string_view id);

// Reads the two hex digits (either case) at `pos` as one byte and advances `pos` by two; none,
// with `pos` unchanged, when either is not a hex digit or the text ends.
std::optional<unsigned char> next_hex_byte(std::string_view hex, size_t& pos);

}  // namespace brisvale::app
