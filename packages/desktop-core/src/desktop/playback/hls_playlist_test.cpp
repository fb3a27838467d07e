/*
 * Checks the playlist text and the ffmpeg arguments against literals, because both sides must
 * agree on segment length and numbering. Playlists are compared whole with text built by
 * playlist_of, which takes nothing from the code under test but the segments' expected names and
 * order. Segment counts are checked beside the text.
 */
#include "desktop/playback/hls_playlist.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "desktop/playback/encoder_command.h"
#include "desktop/playback/segment_plan.h"

namespace brisvale::desktop {
namespace {

// The target duration is a literal 2, so changing the segment length fails here until the
// expectations are changed too.
constexpr std::string_view kHeader =
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:2\n"
    "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n";

std::string playlist_of(const std::vector<std::string>& durations) {
  std::string text(kHeader);
  for (size_t i = 0; i < durations.size(); ++i) {
    text += "#EXTINF:" + durations[i] + ",\n" + std::to_string(i) + ".ts\n";
  }
  return text + "#EXT-X-ENDLIST\n";
}

// A tail of up to 250 ms past a boundary adds no segment: 2250 gives one, 2251 gives two with
// 0.251 left. A video shorter than that still gets one segment, as 100 and 249 show.
TEST(HlsPlaylist, ListsEverySegmentWithItsDuration) {
  struct Case {
    uint64_t duration_ms;
    std::vector<std::string> segments;
  } cases[] = {
      {0, {"0.001"}},
      {100, {"0.100"}},
      {249, {"0.249"}},
      {2'000, {"2.000"}},
      {2'250, {"2.000"}},
      {2'251, {"2.000", "0.251"}},
      {4'200, {"2.000", "2.000"}},
      {5'300, {"2.000", "2.000", "1.300"}},
      {10'000, {"2.000", "2.000", "2.000", "2.000", "2.000"}},
      {10'251, {"2.000", "2.000", "2.000", "2.000", "2.000", "0.251"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hls_playlist(c.duration_ms), playlist_of(c.segments)) << c.duration_ms;
    EXPECT_EQ(segment_count(c.duration_ms), c.segments.size()) << c.duration_ms;
  }
}

TEST(HlsPlaylist, LongVideosStopAtAMillionSegments) {
  EXPECT_EQ(segment_count(UINT64_MAX), kMaxSegmentCount);
  // The last segment starts at 1,999,998,000 ms, so the remaining 2001 ms are cut to 2.000.
  const std::string text = hls_playlist(2'000'000'001);
  EXPECT_EQ(segment_count(2'000'000'001), kMaxSegmentCount);
  EXPECT_TRUE(text.ends_with("#EXTINF:2.000,\n999999.ts\n#EXT-X-ENDLIST\n"));
  std::istringstream lines(text);
  size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += line.starts_with("#EXTINF:");
  EXPECT_EQ(count, kMaxSegmentCount);
}

// The space in the path stays inside one argument, with no quoting.
TEST(HlsEncoderCommand, ArgumentsAreExact) {
  const std::vector<std::string> from_start = {
      "-nostdin", "-hide_banner", "-loglevel", "error", "-ss", "0", "-i", "file:/v/a b.mov",
      "-map", "0:v:0", "-map", "0:a:0?", "-sn", "-dn", "-vf",
      "scale='min(1920,iw)':'min(1920,ih)':force_original_aspect_ratio=decrease:"
      "force_divisible_by=2,format=yuv420p",
      "-c:v", "libx264", "-preset", "veryfast", "-b:v", "6M", "-maxrate", "8M", "-bufsize", "8M",
      "-profile:v", "high", "-bf", "0", "-force_key_frames", "expr:gte(t,n_forced*2)",
      "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-output_ts_offset", "0", "-f", "hls",
      "-hls_time", "2", "-hls_list_size", "0", "-hls_flags", "temp_file",
      "-hls_segment_type", "mpegts", "-start_number", "0",
      "-hls_segment_filename", "%d.ts", "encoder.m3u8"};
  EXPECT_EQ(hls_encoder_args("/v/a b.mov", 0), from_start);

  // Just three values may depend on the start segment: the seek and the time stamp offset, both 12
  // * 2 = 24, and the first number, 12. Other differences fail the comparison.
  std::vector<std::string> from_twelve = from_start;
  for (size_t i = 0; i + 1 < from_twelve.size(); ++i) {
    if (from_twelve[i] == "-ss" || from_twelve[i] == "-output_ts_offset") from_twelve[i + 1] = "24";
    if (from_twelve[i] == "-start_number") from_twelve[i + 1] = "12";
  }
  EXPECT_EQ(hls_encoder_args("/v/a b.mov", 12), from_twelve);
}

}  // namespace
}  // namespace brisvale::desktop
