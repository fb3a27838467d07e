// The recorded orientation of a photo, read from its Exif block with a small TIFF reader of our
// own, and the pixel transforms of the eight Exif orientations.
//
// Only the orientation tag (0x0112) of the first image directory is read. A block that is not
// well-formed Exif, or an orientation value outside 1 to 8, means "no transform".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brisvale::desktop {

// The Exif orientation values: how the stored pixels must be turned to stand upright.
enum class Orientation : uint8_t {
  Normal = 1,
  MirrorHorizontal = 2,
  Rotate180 = 3,
  MirrorVertical = 4,
  Transpose = 5,  // mirrored along the top-left to bottom-right diagonal
  Rotate90 = 6,   // turned 90 degrees clockwise to stand upright
  Transverse = 7,
  Rotate270 = 8,
};

// Reads a TIFF-structured Exif block; an optional "Exif\0\0" prefix is skipped.
std::optional<Orientation> orientation_from_exif(std::span<const uint8_t> exif);

// True for the orientations that exchange width and height (values 5 to 8).
bool orientation_swaps_axes(std::optional<Orientation> orientation);

// An 8-bit image with 1 (grey) or 3 (RGB) interleaved channels and no row padding.
struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  std::vector<uint8_t> data;
};

// The image turned upright and expanded to three channels.
Pixels orient_to_rgb(Pixels source, std::optional<Orientation> orientation);

}  // namespace brisvale::desktop
