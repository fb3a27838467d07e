// UTF-8 text helpers. Names on Linux are bytes; where the records need text, bytes that are not
// valid UTF-8 are replaced by U+FFFD. Length limits come in three units: bytes, UTF-16 code
// units and code points, and each check names the one it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::platform {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes one code point at `pos` of valid UTF-8 and advances `pos`; nullopt at the end or on
// an ill-formed sequence (then `pos` is unchanged).
std::optional<char32_t> next_code_point(std::string_view text, size_t& pos);

// Counts of valid UTF-8 text; an ill-formed sequence counts as one U+FFFD.
size_t utf16_length(std::string_view text);
size_t code_point_count(std::string_view text);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t code_point);


}  // namespace brisvale::platform
