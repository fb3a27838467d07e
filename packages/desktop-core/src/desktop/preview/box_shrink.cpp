/*
 * Shrinks an image by averaging blocks of source pixels, taking one source row at a time.
 * fit_preview_size picks the output size; the constructor counts the source columns behind each
 * output column and picks the width of the running sums. add_row adds rows into the sums until a
 * band ends, then emit_row folds them through the fold_band templates into one output row and
 * leaves them at zero for the next band. Rows must come top to bottom, since only a counter tells
 * which row is being added.
 */
#include "desktop/preview/box_shrink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brisvale::desktop {
namespace {

uint32_t fitted_side(uint32_t side, double ratio) {
  double scaled = std::round(static_cast<double>(side) * ratio);
  // A thin image can round to nothing: 10000 x 10 in a box of 100 has the ratio 0.01, and 10 *
  // 0.01 rounds to 0, so that side becomes 1.
  return std::max<uint32_t>(1, static_cast<uint32_t>(scaled));
}

// Splits `extent` indexes into `out_extent` nearly equal runs: with 5 into 2, indexes 0 to 2 give
// 0, and 3 and 4 give 1. The 64-bit arguments keep the product from overflowing.
uint32_t band_of(uint64_t index, uint64_t out_extent, uint64_t extent) {
  return static_cast<uint32_t>(index * out_extent / extent);
}

template <typename Sum>
void add_samples(std::vector<Sum>& sums, const uint8_t* row) noexcept {
  Sum* __restrict s = sums.data();
  const uint8_t* __restrict in = row;
  const size_t count = sums.size();
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<Sum>(s[i] + in[i]);
}

// Writes one output row from a band's column sums and clears them. `Channels` 0 means the
// count is only known at run time; 1 and 3, the decoders' own, get loops the compiler unrolls.
// `Acc` is 32 bits wide whenever a block's total fits, because that division is the cheaper one.
template <uint32_t Channels, typename Acc, typename Sum>
void fold_band(std::vector<Sum>& sums, const std::vector<uint32_t>& column_weight, uint32_t rows,
               uint32_t runtime_channels, uint8_t* dest) noexcept {
  constexpr uint32_t kMaxChannels = Channels == 0 ? 4 : Channels;
  const uint32_t ch = Channels == 0 ? runtime_channels : Channels;
  const Sum* column = sums.data();
  for (uint32_t columns : column_weight) {
    Acc total[kMaxChannels] = {};
    // `column` is not reset between output columns: the weights add up to the source width, so it
    // crosses the sums exactly once.
    for (uint32_t k = 0; k < columns; ++k, column += ch) {
      for (uint32_t c = 0; c < ch; ++c) total[c] += column[c];
    }
    const Acc weight = static_cast<Acc>(columns) * rows;
    // Adding half the weight rounds to nearest: a 2 x 2 block with a total of 10 gives (10 + 2) /
    // 4 = 3.
    const Acc half = weight / 2;
    for (uint32_t c = 0; c < ch; ++c) dest[c] = static_cast<uint8_t>((total[c] + half) / weight);
    dest += ch;
  }
  std::fill(sums.begin(), sums.end(), Sum{0});
}

template <typename Acc, typename Sum>
void fold_band_any(std::vector<Sum>& sums, const std::vector<uint32_t>& column_weight, uint32_t rows,
                   uint32_t channels, uint8_t* dest) noexcept {
  switch (channels) {
    case 1: return fold_band<1, Acc>(sums, column_weight, rows, channels, dest);
    case 3: return fold_band<3, Acc>(sums, column_weight, rows, channels, dest);
    default: return fold_band<0, Acc>(sums, column_weight, rows, channels, dest);
  }
}

template <typename Sum>
void fold_band_sized(std::vector<Sum>& sums, const std::vector<uint32_t>& column_weight, uint32_t widest,
                     uint32_t rows, uint32_t channels, uint8_t* dest) noexcept {
  // A block's total is at most columns x rows x 255, plus half the weight for the rounding.
  if (uint64_t{widest} * rows <= UINT32_MAX / 256) {
    // The limit is 16,777,215 pixels; 255 times that plus half of it is 4,286,578,432, which still
    // fits in 32 bits.
    fold_band_any<uint32_t>(sums, column_weight, rows, channels, dest);
  } else {
    fold_band_any<uint64_t>(sums, column_weight, rows, channels, dest);
  }
}

}  // namespace

ImageSize fit_preview_size(ImageSize upright, uint32_t box) {
  const double w = upright.width;
  const double h = upright.height;
  // Capping each side at the box before dividing keeps the ratio at 1 or below. For 4000 x 3000 in
  // a box of 384 it is min(0.096, 0.128) = 0.096, which gives 384 x 288.
  const double ratio = std::min(std::min(w, static_cast<double>(box)) / w,
                                std::min(h, static_cast<double>(box)) / h);
  return ImageSize{fitted_side(upright.width, ratio), fitted_side(upright.height, ratio)};
}

// Both output sides must be at least 1 and no larger than the source's, as fit_preview_size
// returns them. The output height is a divisor below, and an output column without source columns
// would give fold_band a weight of zero.
BoxShrinker::BoxShrinker(ImageSize source, ImageSize out_size, uint32_t channels)
    : source_(source), channels_(channels) {
  out_.width = out_size.width;
  out_.height = out_size.height;
  out_.channels = channels;
  out_.data.resize(size_t{out_size.width} * out_size.height * channels);
  column_weight_.assign(out_size.width, 0);
  for (uint32_t x = 0; x < source.width; ++x) ++column_weight_[band_of(x, out_size.width, source.width)];
  for (uint32_t columns : column_weight_) widest_block_ = std::max(widest_block_, columns);
  // Bands hold floor or ceil(height / out height) rows.
  const uint64_t band_rows = (uint64_t{source.height} + out_size.height - 1) / out_size.height;
  const size_t samples = size_t{source.width} * channels;
  if (band_rows <= 257) {
    narrow_sums_.assign(samples, 0);
  } else {
    wide_sums_.assign(samples, 0);
  }
}

void BoxShrinker::add_row(const uint8_t* row) noexcept {
  // Surplus rows are ignored; their band would lie past the end of the output.
  if (next_row_ >= source_.height) return;
  const uint32_t out_y = band_of(next_row_, out_.height, source_.height);
  // At equal sizes there is nothing to average, so the row is copied and the sums stay untouched.
  if (out_.width == source_.width && out_.height == source_.height) {
    std::memcpy(out_.data.data() + size_t{out_y} * out_.width * channels_, row,
                size_t{out_.width} * channels_);
    ++next_row_;
    return;
  }
  // Only one of the two vectors was filled, so an empty wide_sums_ means that the 16-bit sums are
  // in use.
  if (wide_sums_.empty()) {
    add_samples(narrow_sums_, row);
  } else {
    add_samples(wide_sums_, row);
  }
  ++rows_in_band_;
  ++next_row_;
  // A band ends at the last source row or when the next row maps elsewhere. With 5 rows into 2,
  // output is written after rows 2 and 4, counted from 0.
  if (next_row_ == source_.height || band_of(next_row_, out_.height, source_.height) != out_y) {
    emit_row(out_y);
  }
}

void BoxShrinker::emit_row(uint32_t out_y) noexcept {
  uint8_t* dest = out_.data.data() + size_t{out_y} * out_.width * channels_;
  if (wide_sums_.empty()) {
    fold_band_sized(narrow_sums_, column_weight_, widest_block_, rows_in_band_, channels_, dest);
  } else {
    fold_band_sized(wide_sums_, column_weight_, widest_block_, rows_in_band_, channels_, dest);
  }
  // Reset only after the fold, because the row count is part of the divisor.
  rows_in_band_ = 0;
}

}  // namespace brisvale::desktop
