// A video's duration and display size from the box structure of an MP4 or QuickTime file,
// without decoding any media.
//
// The reader never fails: whatever it cannot read (a missing length, a read error, a truncated,
// looping or oversized box, an unknown version, a zero timescale, an overflowing duration) is
// simply absent from the result. It reads at most 256 top-level box headers and one "moov" body
// of at most 32 MiB. Which files are worth reading is the caller's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace brisvale::desktop {

struct VideoInfo {
  std::optional<uint64_t> duration_ms;
  // Display size after the track matrix; both present or both absent.
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;

  bool operator==(const VideoInfo&) const = default;
};

inline constexpr uint32_t kMp4TopLevelBoxBudget = 256;
inline constexpr uint64_t kMp4MaxMoovBody = 33554432;

// Reads an open, readable file descriptor; the caller opens and closes it. Reads are positioned
// (pread), so the descriptor's own file position is left alone.
VideoInfo read_mp4_info(int fd);

// The movie facts from the body of a "moov" box.
VideoInfo parse_moov(std::span<const uint8_t> body);

}  // namespace brisvale::desktop
