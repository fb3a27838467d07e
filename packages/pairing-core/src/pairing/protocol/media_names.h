// Parsing of what a phone's media and playback requests name: the window of a media file that
// a Range header asks for, and the playback file under a playback path.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::pairing {

// Bytes start..end of a media file, both inclusive; start <= end < the file's size.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The range asked for cannot be served (answered with 416, without detail).
enum class ByteRangeError : uint8_t { Unsatisfiable };

std::string display_byte_range_error(ByteRangeError error);

// The window of a file of `size` bytes to send for the Range header value `header` (none when
// the request has no Range header): one range of the forms "bytes=N-M", "bytes=N-" and
// "bytes=-K", cut to at most `window` bytes from its start (a window of 0 counts as 1). No header
// gives the first window of the file. An empty file has no window.
std::expected<ByteRange, ByteRangeError> parse_byte_range(std::optional<std::string_view> header, uint64_t size,
                                                          uint64_t window);

enum class HlsAssetKind : uint8_t { Playlist, Segment, Invalid };

struct HlsAsset {
  HlsAssetKind kind = HlsAssetKind::Invalid;
  // Segment only.
  uint32_t segment = 0;
  bool operator==(const HlsAsset&) const = default;
};

// "index.m3u8" is the playlist; one to six ASCII digits followed by ".ts" a segment of that
// number; every other name is invalid.
HlsAsset parse_hls_asset_name(std::string_view name);

}  // namespace brisvale::pairing
