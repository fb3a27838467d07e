// PreviewSize, the three sizes a preview is asked for by code, and the square each must fit.
#pragma once

#include <array>
#include <cstdint>

namespace brisvale::desktop {

enum class PreviewSize : uint8_t { Thumbnail = 0, Detail = 1, Full = 2 };

// The side of the square a preview must fit, indexed by the size code.
inline constexpr std::array<uint16_t, 3> kPreviewSizePixels = {384, 2048, 3840};

// Callers pass only the three codes; any other value is read as the thumbnail size rather than
// indexing past the table.
inline constexpr uint16_t preview_size_pixels(PreviewSize size) {
  const auto code = static_cast<uint8_t>(size);
  return code < kPreviewSizePixels.size() ? kPreviewSizePixels[code] : kPreviewSizePixels[0];
}

}  // namespace brisvale::desktop
