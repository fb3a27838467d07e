// Base64 of RFC 4648: the standard alphabet with padding and strict (canonical) decoding, and
// the URL-safe alphabet without padding for identifiers and tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisvale::platform {

// Standard alphabet ("+", "/") with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);

// The bytes of canonical standard Base64: a multiple of four characters, padding exactly where
// the length needs it, no other character (no white space), and zero in the bits that the last
// character carries beyond the data. Anything else: none.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_") without padding: 16 bytes give 22 characters, 32 give 43.
std::string base64url_encode(std::span<const uint8_t> bytes);

// The bytes of canonical URL-safe Base64: no padding, no character of the standard alphabet, no
// white space, no length that leaves one character over, and zero in the spare bits of the last
// character. Anything else: none.
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text);

}  // namespace brisvale::platform
