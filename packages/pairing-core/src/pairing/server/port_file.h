// The pairing-port file: the last port the service was bound to, as plain decimal digits, so
// that a new start tries the same port first and the phones keep their endpoint.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/os_error.h"

namespace brisvale::pairing {

inline constexpr std::string_view kPortFileName = "pairing-port";

// The text as a stored port: white space trimmed, then decimal digits with at most one leading
// "+", 1 to 65535. Anything else is none.
std::optional<uint16_t> parse_stored_port(std::string_view text);

// The port stored in the file; none when it is missing, unreadable, not UTF-8 or malformed.
std::optional<uint16_t> read_port_file(const std::filesystem::path& path);

// Replaces the file's content with the port's digits, never leaving a torn file.
std::expected<void, platform::OsError> write_port_file(const std::filesystem::path& path, uint16_t port);

}  // namespace brisvale::pairing
