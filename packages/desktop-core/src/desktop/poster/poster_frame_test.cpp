/*
 * Tests the poster code from the argument list up to a real ffmpeg run. Most process tests put a
 * small shell script in ffmpeg's place, which lets them choose output, exit code and running time,
 * or log the arguments received. The last two need an installed ffmpeg and a generated clip.
 * Scripts, logs and clips live in a temporary folder made for each test.
 */
#include "desktop/poster/poster_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "desktop/poster/ffmpeg_location.h"
#include "desktop/poster/pipe_reader.h"
#include "desktop/poster/poster_command.h"
#include "desktop/test_support/media_fixtures.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::child_processes;
using test_support::read_text;
using test_support::write_script;

platform::TempDir temp_dir() { return platform::TempDir::create("brisvale-poster-").value(); }

// The path with a space shows that the name stays one argument, without quoting, as no shell
// splits the list.
TEST(PosterCommand, ArgumentsAreExact) {
  EXPECT_EQ(poster_frame_args("/videos/a b.mp4", 384, 1.0),
            (std::vector<std::string>{"-nostdin", "-hide_banner", "-loglevel", "error", "-ss",
                                      "1.000", "-i", "file:/videos/a b.mp4", "-frames:v", "1",
                                      "-vf", "scale=384:384:force_original_aspect_ratio=decrease",
                                      "-f", "image2pipe", "-vcodec", "mjpeg", "pipe:1"}));
  // Index 11 is the scale filter, the value that follows -vf.
  EXPECT_EQ(poster_frame_args("/v.mov", 3840, 30.0)[11],
            "scale=3840:3840:force_original_aspect_ratio=decrease");
}

// Checks the rule and the formatting together. A known duration of 0 seeks to 0 while an unknown
// one seeks to 1 s, and 300000 ms is the shortest duration that reaches the 30 s cap.
TEST(PosterCommand, SeekFollowsTheDuration) {
  struct Case {
    std::optional<uint64_t> duration_ms;
    std::string seek;
  } cases[] = {
      {std::nullopt, "1.000"}, {0, "0.000"},         {60'000, "6.000"},
      {12'345, "1.234"},       {300'000, "30.000"}, {3'600'000, "30.000"},
  };
  for (const Case& c : cases) {
    // An unknown duration shows up as the largest 64-bit number in a failure message, which keeps
    // it apart from the case with 0.
    EXPECT_EQ(format_seek_seconds(poster_seek_seconds(c.duration_ms)), c.seek)
        << c.duration_ms.value_or(UINT64_MAX);
  }
}

// The steps build on each other: first only the tools folder has an ffmpeg, then the app folder
// gets a directory of that name, and at last a script that must win over the one on the search
// path.
TEST(FfmpegLocation, BesideTheExecutableElseOnPath) {
  const platform::TempDir dir = temp_dir();
  const fs::path app = dir.path() / "app", tools = dir.path() / "tools";
  fs::create_directories(app);
  fs::create_directories(tools);
  write_script(tools / "ffmpeg", "exit 0");
  const std::string search = tools.string();

  // The app folder holds nothing yet, and the executable's own file need not exist, since only its
  // parent folder is used.
  EXPECT_EQ(find_ffmpeg_from(app / "brisvale", search), tools / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_from(std::nullopt, search), tools / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_from(app / "brisvale", ""), std::nullopt);

  fs::create_directories(app / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_from(app / "brisvale", search), tools / "ffmpeg")
      << "a directory named ffmpeg is no program";
  // The directory has to go first, as the script takes the same name.
  fs::remove(app / "ffmpeg");
  write_script(app / "ffmpeg", "exit 0");
  EXPECT_EQ(find_ffmpeg_from(app / "brisvale", search), app / "ffmpeg");
}

// ffmpeg stand-ins: each case is the body of a shell script run in ffmpeg's place.
TEST(PosterFrameFfmpeg, TakesOnlyACompleteBoundedOutput) {
  // The cases cover both sides of each limit: 16777216 bytes pass and 16777217 do not. In the
  // scripts that sleep last, exec makes the shell itself become the sleeping process, so killing
  // the child also closes its end of the pipe and lets the reader finish.
  const platform::TempDir dir = temp_dir();
  const fs::path fake = dir.path() / "ffmpeg";
  // Far shorter than the 30 s the slow scripts sleep, so the time limit is what ends those runs.
  const auto quick = std::chrono::milliseconds(300);
  struct Case {
    std::string name;
    std::string script;
    std::chrono::milliseconds limit;
    // The expected length of the frame, or none when the run must give no frame.
    std::optional<size_t> size;
  } cases[] = {
      {"jpeg bytes", "printf '\\377\\330\\377'", kPosterTimeLimit, 3},
      {"exactly the cap", "exec head -c 16777216 /dev/zero", kPosterTimeLimit, kPosterOutputCap},
      {"one byte over the cap", "exec head -c 16777217 /dev/zero", kPosterTimeLimit, std::nullopt},
      {"over the cap and still running", "head -c 20000000 /dev/zero; exec sleep 30",
       std::chrono::seconds(30), std::nullopt},
      {"failing exit", "printf '\\377\\330\\377'; exit 3", kPosterTimeLimit, std::nullopt},
      {"empty output", "exit 0", kPosterTimeLimit, std::nullopt},
      {"too slow", "exec sleep 30", quick, std::nullopt},
      {"slow and writing", "printf abc; exec sleep 30", quick, std::nullopt},
  };
  for (const Case& c : cases) {
    write_script(fake, c.script);
    // The scripts never read the video, so -1 is passed for its descriptor.
    const auto frame = poster_frame_ffmpeg(fake, -1, 384, 1.0, c.limit);
    EXPECT_EQ(frame ? std::optional<size_t>(frame->size()) : std::nullopt, c.size) << c.name;
    EXPECT_TRUE(child_processes().empty()) << c.name << ": the child was reaped";
  }
  write_script(fake, "exit 0");
  // A program that does not exist gives no frame, just like a run that fails.
  EXPECT_EQ(poster_frame_ffmpeg(dir.path() / "missing", -1, 384, 1.0), std::nullopt);
}

TEST(PosterFrameFfmpeg, PassesTheCommandLine) {
  const platform::TempDir dir = temp_dir();
  const fs::path fake = dir.path() / "ffmpeg", log = dir.path() / "args";
  // Writes each argument on a line of its own, then one byte, because a run without output would
  // count as failed.
  write_script(fake, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done; printf x");
  ASSERT_TRUE(poster_frame_ffmpeg(fake, -1, 2048, 6.0).has_value());
  std::string expected;
  // The child must see the path of its inherited descriptor, number 3, and not the name of a
  // video.
  for (const std::string& arg : poster_frame_args("/proc/self/fd/3", 2048, 6.0)) expected += arg + "\n";
  EXPECT_EQ(read_text(log), expected);
}

TEST(ExtractPosterFrame, RetriesOnceAtTheStart) {
  const platform::TempDir dir = temp_dir();
  const fs::path fake = dir.path() / "ffmpeg", log = dir.path() / "seeks";
  const fs::path not_mp4 = dir.path() / "clip.avi";
  // The temporary stream closes at the end of this statement, so the text is in the file before it
  // is opened below.
  std::ofstream(not_mp4) << "not a movie";
  // Logs its seek argument ($6) and writes a frame only when asked for 0.000.
  write_script(fake, "printf '%s\\n' \"$6\" >> '" + log.string() + "'; [ \"$6\" = 0.000 ] && printf x; exit 0");

  platform::UniqueFd not_mp4_fd(::open(not_mp4.c_str(), O_RDONLY | O_CLOEXEC));
  // No duration can be read from this text, so the first run seeks to 1 s. It exits with 0 but
  // writes nothing, which counts as a failure and leads to the second run at 0.
  EXPECT_EQ(extract_poster_frame(fake, not_mp4_fd.get(), 384), (ImageBytes{'x'}));
  EXPECT_EQ(read_text(log), "1.000\n0.000\n");

  // The scripts append to the log, so the lines of the first half would otherwise be counted
  // again.
  fs::remove(log);
  write_script(fake, "printf '%s\\n' \"$6\" >> '" + log.string() + "'; exit 0");
  // Both runs stay empty here, and the log must show two seeks and no third.
  EXPECT_EQ(extract_poster_frame(fake, -1, 384), std::nullopt);
  EXPECT_EQ(read_text(log), "1.000\n0.000\n") << "a file that cannot be read is sought at 1 s";
}

TEST(RenderPoster, RealFfmpegMakesAJpeg) {
  const auto ffmpeg = find_ffmpeg();
  ASSERT_TRUE(ffmpeg.has_value()) << "ffmpeg is installed by the set-up script";
  // The cache variable set below points into this fresh folder, which keeps thumbnails from the
  // user's own cache out of the result. It stays set for tests that run later in the same process.
  const platform::TempDir dir = temp_dir();
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  const fs::path clip = dir.path() / "clip.mp4";
  ASSERT_TRUE(test_support::make_test_clip(*ffmpeg, clip, "30000/1001", 3.0));

  platform::UniqueFd clip_fd(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(clip_fd.valid());
  const auto frame = render_poster(clip, clip_fd.get(), 384);
  ASSERT_TRUE(frame.has_value());
  // Stops the test before the bytes are indexed if the frame is too short.
  ASSERT_GT(frame->size(), 3u);
  // A PNG from the thumbnail cache would start with 0x89, so the first bytes tell which source
  // made the image.
  EXPECT_EQ((*frame)[0], 0xFF) << "a JPEG from ffmpeg, not a cached thumbnail";
  EXPECT_EQ((*frame)[1], 0xD8);
  EXPECT_TRUE(child_processes().empty());
}

// ffmpeg reads the file that was opened, even when its name has become a link to something else
// since: the name is never opened again.
TEST(RenderPoster, VideoSwappedForALinkIsNotFollowed) {
  const auto ffmpeg = find_ffmpeg();
  ASSERT_TRUE(ffmpeg.has_value()) << "ffmpeg is installed by the set-up script";
  const platform::TempDir dir = temp_dir();
  const fs::path clip = dir.path() / "clip.mp4";
  ASSERT_TRUE(test_support::make_test_clip(*ffmpeg, clip, "30000/1001", 3.0));
  // Opened before the swap: the descriptor stays bound to this file whatever happens to its name.
  platform::UniqueFd clip_fd(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(clip_fd.valid());
  fs::rename(clip, dir.path() / "moved.mp4");
  std::ofstream(dir.path() / "decoy.mp4") << "not a movie";
  // The clip's name now leads to a text file, so a run that opened the video by name would get no
  // frame.
  fs::create_symlink(dir.path() / "decoy.mp4", clip);
  EXPECT_TRUE(extract_poster_frame(*ffmpeg, clip_fd.get(), 384).has_value());
}

}  // namespace
}  // namespace brisvale::desktop
