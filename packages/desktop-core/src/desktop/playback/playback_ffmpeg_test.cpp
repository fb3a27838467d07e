// HLS playback against the real ffmpeg, on tiny clips the test makes with generated sources.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "desktop/media/mp4_info.h"
#include "desktop/playback/hls_playlist.h"
#include "desktop/playback/playback_state.h"
#include "desktop/playback/prepare_playback.h"
#include "desktop/playback/segment_plan.h"
#include "desktop/playback/serve_segment.h"
#include "desktop/poster/ffmpeg_location.h"
#include "desktop/test_support/media_fixtures.h"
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
    ASSERT_TRUE(test_support::make_test_clip(*ffmpeg, clip, rate, 4.27)) << rate;
    const uint64_t duration = clip_duration_ms(clip);
    ASSERT_GT(duration, 4'250u) << rate;
    ASSERT_LT(duration, 4'400u) << rate;
    const uint32_t count = segment_count(duration);
    ASSERT_EQ(count, 3u) << rate;
    EXPECT_TRUE(hls_playlist(duration).ends_with("\n2.ts\n#EXT-X-ENDLIST\n"));

    auto state = init_playback(dir.path() / "playback");
    platform::UniqueFd video(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(video.valid());
    const std::string key = std::string(32, rate[0] == '2' ? 'a' : 'b');
    if (start_at_last) {
      EXPECT_TRUE(serve_hls_segment(*state, key, video.get(), duration, count - 1).has_value()) << rate;
    }
    for (uint32_t n = 0; n < count; ++n) {
      const auto segment = serve_hls_segment(*state, key, video.get(), duration, n);
      ASSERT_TRUE(segment.has_value()) << rate << " segment " << n;
      EXPECT_EQ(segment->front(), 0x47) << "an MPEG-TS packet starts with its sync byte";
    }
    EXPECT_EQ(serve_hls_segment(*state, key, video.get(), duration, count).error(),
              PlaybackError::SegmentOutOfRange);
    if (start_at_last) {
      EXPECT_EQ(stream_codecs(dir.path() / "playback" / key / "0.ts"), (std::set<std::string>{"aac", "h264"}));
    }
    state = nullptr;
    EXPECT_TRUE(test_support::child_processes().empty()) << "no ffmpeg outlives the playback state";
  }
}

// The data folder's path holds "%d", which an output template would take for a number, and the
// video's name becomes a link to something else once the target is made: the encoder writes its
// segments by relative names and reads the file that was opened beneath the folder.
TEST(HlsPlaybackWithFfmpeg, PlaysFromAnyDataFolderAndNeverFollowsASwappedName) {
  const auto ffmpeg = find_ffmpeg();
  ASSERT_TRUE(ffmpeg.has_value()) << "ffmpeg is installed by the set-up script";
  const platform::TempDir dir = platform::TempDir::create("brisvale-hls-").value();
  const fs::path videos = dir.path() / "Videos";
  fs::create_directories(videos);
  ASSERT_TRUE(test_support::make_test_clip(*ffmpeg, videos / "clip.mp4", "30000/1001", 2.0));
  auto folder = open_authorized_folder(videos);
  ASSERT_TRUE(folder.has_value());
  ItemRef item;
  item.folder_id = std::string(32, 'f');
  item.image_id = std::string(32, 'c');
  item.folder = *folder;
  item.relative_path = "clip.mp4";
  auto target = prepare_playback(item);
  ASSERT_TRUE(target.has_value());

  fs::rename(videos / "clip.mp4", dir.path() / "elsewhere.mp4");
  std::ofstream(dir.path() / "decoy.mp4") << "not a movie";
  fs::create_symlink(dir.path() / "decoy.mp4", videos / "clip.mp4");

  const fs::path data = dir.path() / "data %d 100%";
  auto state = init_playback(data / "playback");
  const auto segment = serve_hls_segment(*state, target->session_key, target->video->get(), target->duration_ms, 0);
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->front(), 0x47);
  EXPECT_TRUE(fs::is_regular_file(data / "playback" / target->session_key / "0.ts"));
  state = nullptr;
  EXPECT_TRUE(test_support::child_processes().empty());
}

}  // namespace
}  // namespace brisvale::desktop
