// HLS playback against the real ffmpeg, on tiny clips the test makes with generated sources.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <set>

#include "desktop/media/mp4_info.h"
#include "desktop/playback/hls_playlist.h"
#include "desktop/playback/playback_state.h"
#include "desktop/playback/segment_plan.h"
#include "desktop/playback/serve_segment.h"
#include "desktop/poster/ffmpeg_location.h"
#include "desktop/testing/media_fixtures.h"
#include "platform/temp_dir.h"

namespace brisvale::desktop {
namespace {

namespace fs = std::filesystem;

// The distinct codec names ffprobe reports for the file's streams, sorted.
std::set<std::string> stream_codecs(const fs::path& file) {
  auto child = platform::ChildProcess::spawn(
      "/usr/bin/ffprobe",
      {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file.string()},
      platform::ChildOutput::Pipe);
  if (!child) return {};
  platform::UniqueFd out = child->take_stdout();
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(out.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  (void)child->wait();
  std::set<std::string> codecs;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) codecs.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return codecs;
}

uint64_t clip_duration_ms(const fs::path& clip) {
  platform::UniqueFd fd(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
  return read_mp4_info(fd.get()).duration_ms.value_or(0);
}

// Clips whose length ends just past a segment boundary (beyond the 250 ms that are not counted):
// the last listed segment must be written by an encoder started at 0 and by one started right at
// that segment.
TEST(HlsPlaybackWithFfmpeg, WritesEverySegmentThePlaylistPromises) {
  const auto ffmpeg = find_ffmpeg();
  ASSERT_TRUE(ffmpeg.has_value()) << "ffmpeg is installed by the set-up script";
  const platform::TempDir dir = platform::TempDir::create("brisvale-hls-").value();
  struct Case {
    std::string rate;
    bool start_at_last;
  } cases[] = {{"24000/1001", false}, {"30000/1001", true}};
  for (const auto& [rate, start_at_last] : cases) {
    const fs::path clip = dir.path() / ("clip-" + rate.substr(0, 5) + ".mp4");
    ASSERT_TRUE(testing::make_test_clip(*ffmpeg, clip, rate, 4.27)) << rate;
    const uint64_t duration = clip_duration_ms(clip);
    ASSERT_GT(duration, 4'250u) << rate;
    ASSERT_LT(duration, 4'400u) << rate;
    const uint32_t count = segment_count(duration);
    ASSERT_EQ(count, 3u) << rate;
    EXPECT_TRUE(hls_playlist(duration).ends_with("\n2.ts\n#EXT-X-ENDLIST\n"));

    auto state = init_playback(dir.path() / "playback");
    const std::string key = std::string(32, rate[0] == '2' ? 'a' : 'b');
    if (start_at_last) {
      EXPECT_TRUE(serve_hls_segment(*state, key, clip, duration, count - 1).has_value()) << rate;
    }
    for (uint32_t n = 0; n < count; ++n) {
      const auto segment = serve_hls_segment(*state, key, clip, duration, n);
      ASSERT_TRUE(segment.has_value()) << rate << " segment " << n;
      EXPECT_EQ(segment->front(), 0x47) << "an MPEG-TS packet starts with its sync byte";
    }
    EXPECT_EQ(serve_hls_segment(*state, key, clip, duration, count).error(),
              PlaybackError::SegmentOutOfRange);
    if (start_at_last) {
      EXPECT_EQ(stream_codecs(dir.path() / "playback" / key / "0.ts"), (std::set<std::string>{"aac", "h264"}));
    }
    state = nullptr;
    EXPECT_TRUE(testing::child_processes().empty()) << "no ffmpeg outlives the playback state";
  }
}

}  // namespace
}  // namespace brisvale::desktop
