// Encodes an 8-bit RGBA image as PNG with fast compression and adaptive row filtering.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brisvale::desktop {

// `rgba` holds width × height × 4 bytes, rows top down. None when the sizes disagree or the
// encoder fails.
std::optional<std::vector<uint8_t>> encode_png_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                                    uint32_t height);

}  // namespace brisvale::desktop
