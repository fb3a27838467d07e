// Folder and item identifiers: 32 lower-case hexadecimal digits of a keyed BLAKE3 hash over a
// domain word and length-prefixed parts.
//
// The same key, domain and parts always give the same identifier, so ids stay stable across runs
// while the folder-id key file stays the same. Paths and names enter as their exact bytes: no
// case folding, no normalisation.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace brisvale::desktop {

// The 32-byte key of the folder and item identifiers.
using IdKey = std::array<uint8_t, 32>;

inline constexpr size_t kMediaIdLength = 32;

// Keyed BLAKE3 over the domain word, then each part as its length (u64 little-endian) and bytes;
// the first 16 bytes of the hash in lower-case hex. `parts` must not be empty.
std::string media_id(const IdKey& key, std::string_view domain, std::span<const std::string_view> parts);

inline std::string media_id(const IdKey& key, std::string_view domain,
                            std::initializer_list<std::string_view> parts) {
  return media_id(key, domain, std::span<const std::string_view>(parts.begin(), parts.size()));
}

// The id of a folder from its canonical path.
std::string folder_media_id(const IdKey& key, std::string_view canonical_path);

// The id of a photo or video from its folder's id and its file name exactly as listed.
std::string item_media_id(const IdKey& key, std::string_view folder_id, std::string_view file_name);

// True for exactly 32 characters of "0123456789abcdef".
bool is_media_id(std::string_view text);

}  // namespace brisvale::desktop
