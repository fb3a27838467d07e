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
//
// Each row is added into one running sum per source sample (a plain, contiguous add the compiler
// vectorises); the sums are folded across each output column's source columns only once per
// output row. The sums are 16 bits wide while a band has at most 257 rows (257 x 255 fits), else
// 32 bits, which holds for sources of up to 16,843,009 rows; the decoders stop at 65,535.
class BoxShrinker {
 public:
  // `out` receives out_size.width x out_size.height pixels of `channels` (1 to 4) bytes each.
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
  std::vector<uint32_t> column_weight_;  // source columns per output column
  uint32_t widest_block_ = 0;            // the largest of those
  // Per source sample, over the rows of the current band; only one of the two is used.
  std::vector<uint16_t> narrow_sums_;
  std::vector<uint32_t> wide_sums_;
  Pixels out_;
};

}  // namespace brisvale::desktop
