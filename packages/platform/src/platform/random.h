// Random bytes from the operating system (getrandom) and version-4 UUIDs made from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brisvale::platform {

// Fills the buffer from the kernel's random source. The kernel source does not fail once
// initialised; if it ever does, the process aborts rather than hand out predictable bytes.
void fill_random(std::span<uint8_t> out);

using UuidBytes = std::array<uint8_t, 16>;

// Sixteen random bytes with the version (4) and variant (10xx) bits set.
UuidBytes uuid_v4_bytes();

// Lower-case hyphenated text form: 8-4-4-4-12 hexadecimal digits.
std::string format_uuid(const UuidBytes& uuid);

inline std::string uuid_v4() { return format_uuid(uuid_v4_bytes()); }

}  // namespace brisvale::platform
