// Video playback start and poster time on a 1080p, 30-second H.264 + AAC clip made here with
// ffmpeg's generated sources.
//
// Segment 0: from a cold request (new playback state, no cache folder) until serve_hls_segment
// returns the bytes. Anchor: the same ffmpeg encoder command run by hand, until its first segment
// file appears (watched every millisecond). The ratio shows what the playback layer adds.
// Poster: render_poster at the thumbnail size, next to the bare ffmpeg poster command at the same
// seek position run to its end. Each figure is the median of a few runs.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/media/mp4_info.h"
#include "desktop/playback/encoder_command.h"
#include "desktop/playback/playback_state.h"
#include "desktop/playback/serve_segment.h"
#include "desktop/poster/ffmpeg_location.h"
#include "desktop/poster/poster_command.h"
#include "desktop/poster/poster_frame.h"
#include "desktop/test_support/media_fixtures.h"
#include "platform/child_process.h"
#include "platform/program_location.h"
#include "platform/temp_dir.h"
#include "bench_report.h"

namespace {

namespace fs = std::filesystem;
namespace desktop = brisvale::desktop;
namespace platform = brisvale::platform;
using brisvale::bench::Clock;
using brisvale::bench::seconds_since;

constexpr int kRuns = 5;
constexpr uint32_t kPosterSize = 384;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_playback: %s failed\n", what);
  std::exit(1);
}


// A failed anchor ends the program before any ratio is printed.
[[noreturn]] void anchor_unavailable(const char* why) {
  std::printf("anchor unavailable: %s\n", why);
  std::exit(1);
}

double cold_segment_zero(const fs::path& ffmpeg, const fs::path& clip, uint64_t duration_ms,
                         const fs::path& root) {
  auto state = desktop::new_playback_state(root, ffmpeg, desktop::kPlaybackCacheLimit,
                                           desktop::call_start_hls_encoder);
  const auto start = Clock::now();
  platform::UniqueFd video(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
  if (!video) fail("opening the clip");
  auto segment = desktop::serve_hls_segment(*state, std::string(32, 'a'), video.get(), duration_ms, 0);
  const double seconds = seconds_since(start);
  if (!segment || segment->empty()) fail("serve_hls_segment");
  return seconds;
}

double plain_segment_zero(const fs::path& ffmpeg, const fs::path& clip, const fs::path& folder) {
  fs::create_directories(folder);
  const auto start = Clock::now();
  platform::ChildOptions options;
  options.working_directory = folder;
  auto child = platform::ChildProcess::spawn(ffmpeg, desktop::hls_encoder_args(clip, 0), options);
  if (!child) anchor_unavailable("ffmpeg could not be started");
  while (!platform::is_regular_file_at(folder / "0.ts")) {
    auto polled = child->try_wait();
    if (!polled || *polled) anchor_unavailable("the plain encoder ended before its first segment");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seconds_since(start);
}

double plain_poster(const fs::path& ffmpeg, const fs::path& clip, double seek) {
  const auto start = Clock::now();
  auto child = platform::ChildProcess::spawn(
      ffmpeg, desktop::poster_frame_args(clip, kPosterSize, seek), platform::ChildOutput::Null);
  if (!child) anchor_unavailable("ffmpeg could not be started");
  auto status = child->wait();
  if (!status || !status->success()) anchor_unavailable("the plain poster command failed");
  return seconds_since(start);
}

}  // namespace

int main() {
  brisvale::bench::apply_program_allocator_settings();
  const auto ffmpeg = desktop::find_ffmpeg();
  if (!ffmpeg) fail("finding ffmpeg");
  auto dir = platform::TempDir::create("brisvale-bench-playback-");
  if (!dir) fail("creating a temporary folder");
  const fs::path clip = dir->path() / "clip-1080p.mp4";
  if (!desktop::test_support::make_test_clip(*ffmpeg, clip, "30", 30.0, "1920x1080")) fail("making the clip");
  platform::UniqueFd fd(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
  const uint64_t duration_ms = desktop::read_mp4_info(fd.get()).duration_ms.value_or(0);
  if (duration_ms == 0) fail("reading the clip's duration");

  std::vector<double> ours, plain, posters, plain_posters;
  for (int run = 0; run < kRuns; ++run) {
    const fs::path run_dir = dir->path() / ("run-" + std::to_string(run));
    // Alternate which goes first, so that neither always finds the caches warmer.
    if (run % 2 == 0) plain.push_back(plain_segment_zero(*ffmpeg, clip, run_dir / "plain"));
    ours.push_back(cold_segment_zero(*ffmpeg, clip, duration_ms, run_dir / "playback"));
    if (run % 2 == 1) plain.push_back(plain_segment_zero(*ffmpeg, clip, run_dir / "plain"));
  }
  const double seek = desktop::poster_seek_seconds(duration_ms);
  const platform::UniqueFd clip_fd(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
  if (!clip_fd) fail("opening the clip");
  for (int run = 0; run < kRuns; ++run) {
    if (run % 2 == 0) plain_posters.push_back(plain_poster(*ffmpeg, clip, seek));
    const auto start = Clock::now();
    if (!desktop::render_poster(clip, clip_fd.get(), kPosterSize)) fail("render_poster");
    posters.push_back(seconds_since(start));
    if (run % 2 == 1) plain_posters.push_back(plain_poster(*ffmpeg, clip, seek));
  }

  std::printf("clip: 1920x1080, 30 fps, %.3f s, H.264 + AAC\n", duration_ms / 1000.0);
  brisvale::bench::Report report("bench_playback");
  const auto ms = [](std::vector<double> seconds) {
    for (double& s : seconds) s *= 1000;
    return brisvale::bench::spread_of(std::move(seconds));
  };
  report.add({"video segment 0, cold request, vs plain ffmpeg", "ms", brisvale::bench::Better::Lower, ms(ours), ms(plain),
              1.10, report.start_load()});
  report.add({"poster " + std::to_string(kPosterSize) + " px vs plain ffmpeg poster", "ms",
              brisvale::bench::Better::Lower, ms(posters), ms(plain_posters), std::nullopt, report.start_load()});
  return report.exit_code();
}
