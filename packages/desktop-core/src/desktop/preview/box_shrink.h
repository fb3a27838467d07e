// The preview fitting rule and the box-average shrink that the decoders feed row by row.
//
// Every source pixel contributes to exactly one output pixel: source column x lands in output
// column x * out_width / width (integer division), and rows likewise. Nothing is enlarged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "desktop/preview/exif_orientation.h"

namespace brisvale::desktop {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size of the preview of a width x height image (already upright) fitted into a square of
// `box` pixels: the ratio min(min(W, P) / W, min(H, P) / H) in double precision, each side
// rounded to the nearest integer (halves away from zero) and at least 1.
ImageSize fit_preview_size(ImageSize upright, uint32_t box);

// Accumulates source rows top to bottom and writes averaged output rows into `out`.
class BoxShrinker {
 public:
  // `out` receives out_size.width x out_size.height pixels of `channels` bytes each.
  BoxShrinker(ImageSize source, ImageSize out_size, uint32_t channels);

  // Takes the next source row (source.width x channels bytes). Never allocates.
  void add_row(const uint8_t* row) noexcept;
  bool complete() const { return next_row_ == source_.height; }
  Pixels take() { return std::move(out_); }

 private:
  void emit_row(uint32_t out_y) noexcept;

  ImageSize source_;
  uint32_t channels_;
  uint32_t next_row_ = 0;
  uint32_t rows_in_band_ = 0;
  std::vector<uint32_t> out_column_;     // per source column
  std::vector<uint32_t> column_weight_;  // source columns per output column
  std::vector<uint64_t> sums_;
  Pixels out_;
};

}  // namespace brisvale::desktop
