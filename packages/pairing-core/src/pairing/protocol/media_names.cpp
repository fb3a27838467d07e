/*
 * Decides which bytes of a media file or which playback file a request means, from untyped text to
 * a small checked result. Ranges are first resolved against the file size and then cut to the
 * window. Both parsers limit the number of digits before converting them, because the conversion
 * has no overflow check.
 */
#include "pairing/protocol/media_names.h"

#include <algorithm>

#include "pairing/protocol/field_checks.h"

namespace brisvale::pairing {

namespace {

// True for an empty text, so callers must rule that out themselves.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint64_t digits_value(std::string_view digits) {
  uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
  return value;
}

// A range bound: empty, or 1 to 19 ASCII digits (so it always fits 64 bits).
bool is_bound(std::string_view text) { return text.empty() || (text.size() <= 19 && all_digits(text)); }

}  // namespace

std::string display_byte_range_error(ByteRangeError) { return "requested range not satisfiable"; }

std::expected<ByteRange, ByteRangeError> parse_byte_range(std::optional<std::string_view> header, uint64_t size,
                                                          uint64_t window) {
  const auto refuse = std::unexpected(ByteRangeError::Unsatisfiable);
  // Also keeps size - 1 below from wrapping round.
  if (size == 0) return refuse;
  uint64_t start = 0;
  uint64_t upper = size - 1;
  if (header) {
    const std::string_view value = trim_unicode_white_space(*header);
    constexpr std::string_view kUnit = "bytes=";
    if (value.size() < kUnit.size() || value.substr(0, kUnit.size()) != kUnit) return refuse;
    const std::string_view bounds = value.substr(kUnit.size());
    const size_t dash = bounds.find('-');
    if (dash == std::string_view::npos) return refuse;
    const std::string_view first = trim_unicode_white_space(bounds.substr(0, dash));
    const std::string_view last = trim_unicode_white_space(bounds.substr(dash + 1));
    if (first.empty() && last.empty()) return refuse;
    if (!is_bound(first) || !is_bound(last)) return refuse;
    if (first.empty()) {
      const uint64_t suffix = digits_value(last);
      if (suffix == 0) return refuse;
      // A suffix counts from the end: 30 of 100 bytes starts at 70, and one longer than the file
      // gives the file from 0.
      start = suffix > size ? 0 : size - suffix;
    } else {
      start = digits_value(first);
      if (start >= size) return refuse;
      if (!last.empty()) {
        const uint64_t end = digits_value(last);
        if (end < start) return refuse;
        // An end past the file is cut to the last byte, not refused.
        upper = std::min(end, upper);
      }
    }
  }
  // Ends are inclusive, hence the 1 less: a window of 100 from 200 ends at 299. The next line
  // stops at UINT64_MAX where the sum would wrap.
  const uint64_t span = std::max<uint64_t>(window, 1) - 1;
  const uint64_t end = start > UINT64_MAX - span ? UINT64_MAX : start + span;
  return ByteRange{start, std::min(end, upper)};
}

HlsAsset parse_hls_asset_name(std::string_view name) {
  if (name == "index.m3u8") return HlsAsset{HlsAssetKind::Playlist, 0};
  constexpr std::string_view kSuffix = ".ts";
  // Lengths 4 to 9 leave one to six digits before the suffix, at most 999999, which fits the
  // 32-bit segment.
  if (name.size() >= 4 && name.size() <= 9 && name.ends_with(kSuffix)) {
    const std::string_view digits = name.substr(0, name.size() - kSuffix.size());
    if (all_digits(digits)) return HlsAsset{HlsAssetKind::Segment, static_cast<uint32_t>(digits_value(digits))};
  }
  return HlsAsset{HlsAssetKind::Invalid, 0};
}

}  // namespace brisvale::pairing
