// Bytes as files and the network hold them: fixed-width integers in big- or little-endian order,
// the same memory seen as bytes or as characters, lower-case hexadecimal, and the comparison of
// secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brisvale::platform {

// Unsigned integers read from `p`, which must hold at least as many bytes as the width.
inline uint16_t read_be16(const uint8_t* p) { return static_cast<uint16_t>(uint32_t{p[0]} << 8 | p[1]); }
inline uint32_t read_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t read_be64(const uint8_t* p) { return uint64_t{read_be32(p)} << 32 | read_be32(p + 4); }
inline uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | uint32_t{p[1]} << 8); }
inline uint32_t read_le24(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }
inline uint32_t read_le32(const uint8_t* p) { return read_le24(p) | uint32_t{p[3]} << 24; }
inline uint64_t read_le64(const uint8_t* p) { return read_le32(p) | uint64_t{read_le32(p + 4)} << 32; }

// The same memory, no copy: characters seen as bytes, and bytes seen as characters.
inline std::span<const uint8_t> byte_span(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view char_view(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const uint8_t> bytes);

// Whether two secrets are equal, in a time that depends on their lengths only, never on where
// they first differ. The lengths are compared first (a length is no secret here).
bool equal_in_constant_time(std::string_view a, std::string_view b);

// Fills `out` from exactly 2 * out.size() hexadecimal digits of either case; false (and `out`
// unspecified) for any other text.
bool decode_hex(std::string_view text, std::span<uint8_t> out);

}  // namespace brisvale::platform
