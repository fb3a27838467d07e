#include "desktop/preview/box_shrink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brisvale::desktop {
namespace {

uint32_t fitted_side(uint32_t side, double ratio) {
  double scaled = std::round(static_cast<double>(side) * ratio);
  return std::max<uint32_t>(1, static_cast<uint32_t>(scaled));
}

uint32_t band_of(uint64_t index, uint64_t out_extent, uint64_t extent) {
  return static_cast<uint32_t>(index * out_extent / extent);
}

}  // namespace

ImageSize fit_preview_size(ImageSize upright, uint32_t box) {
  const double w = upright.width;
  const double h = upright.height;
  const double ratio = std::min(std::min(w, static_cast<double>(box)) / w,
                                std::min(h, static_cast<double>(box)) / h);
  return ImageSize{fitted_side(upright.width, ratio), fitted_side(upright.height, ratio)};
}

BoxShrinker::BoxShrinker(ImageSize source, ImageSize out_size, uint32_t channels)
    : source_(source), channels_(channels) {
  out_.width = out_size.width;
  out_.height = out_size.height;
  out_.channels = channels;
  out_.data.resize(size_t{out_size.width} * out_size.height * channels);
  out_column_.resize(source.width);
  column_weight_.assign(out_size.width, 0);
  for (uint32_t x = 0; x < source.width; ++x) {
    out_column_[x] = band_of(x, out_size.width, source.width);
    ++column_weight_[out_column_[x]];
  }
  sums_.assign(size_t{out_size.width} * channels, 0);
}

void BoxShrinker::add_row(const uint8_t* row) noexcept {
  if (next_row_ >= source_.height) return;
  const uint32_t out_y = band_of(next_row_, out_.height, source_.height);
  if (out_.width == source_.width && out_.height == source_.height) {
    std::memcpy(out_.data.data() + size_t{out_y} * out_.width * channels_, row,
                size_t{out_.width} * channels_);
    ++next_row_;
    return;
  }
  uint64_t* sums = sums_.data();
  const uint32_t ch = channels_;
  for (uint32_t x = 0; x < source_.width; ++x) {
    uint64_t* s = sums + size_t{out_column_[x]} * ch;
    const uint8_t* p = row + size_t{x} * ch;
    for (uint32_t c = 0; c < ch; ++c) s[c] += p[c];
  }
  ++rows_in_band_;
  ++next_row_;
  if (next_row_ == source_.height || band_of(next_row_, out_.height, source_.height) != out_y) {
    emit_row(out_y);
  }
}

void BoxShrinker::emit_row(uint32_t out_y) noexcept {
  uint8_t* dest = out_.data.data() + size_t{out_y} * out_.width * channels_;
  for (uint32_t x = 0; x < out_.width; ++x) {
    const uint64_t weight = uint64_t{column_weight_[x]} * rows_in_band_;
    for (uint32_t c = 0; c < channels_; ++c) {
      uint64_t& sum = sums_[size_t{x} * channels_ + c];
      dest[size_t{x} * channels_ + c] = static_cast<uint8_t>((sum + weight / 2) / weight);
      sum = 0;
    }
  }
  rows_in_band_ = 0;
}

}  // namespace brisvale::desktop
