/*
 * Runs segment serving and the encoder reaper against real child processes, with a shell script in
 * place of ffmpeg. The fixture's start function hands the script the current first_ and rest_ and
 * records folder, start segment and pid. A test therefore sets those fields before a request, then
 * checks which encoders were started, kept or reaped. Reaper passes are also called directly with
 * a chosen time, so idle limits need no waiting. Trimming is tested apart, on folders with set
 * sizes and ages.
 */
#include "desktop/playback/serve_segment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "desktop/playback/encoder_reaper.h"
#include "desktop/playback/segment_cache.h"
#include "desktop/test_support/media_fixtures.h"
#include "platform/temp_dir.h"
#include "platform/test_support/live_threads.h"

namespace brisvale::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::child_processes;
using test_support::eventually;
using test_support::write_script;

// The keys have the 32 digits playback_session_key yields and differ in the first one alone.
constexpr std::string_view kKeyA = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kKeyB = "1123456789abcdef0123456789abcdef";
constexpr std::string_view kKeyC = "2123456789abcdef0123456789abcdef";
constexpr std::string_view kKeyD = "3123456789abcdef0123456789abcdef";
constexpr uint64_t kMinute = 60'000;
// The encoder stand-in reads no video.
constexpr int kNoVideo = -1;

// An encoder stand-in: writes `first` segments from K on (through a temporary name, as ffmpeg
// does), waits for a file "go" in the folder when `rest` is not 0, writes `rest` more, then idles.
constexpr std::string_view kFakeEncoder = R"(folder=$1; n=$2; first=$3; rest=$4
write() { i=0; while [ $i -lt $1 ]; do printf 'G' > "$folder/$n.ts.tmp"; mv "$folder/$n.ts.tmp" "$folder/$n.ts"; n=$((n+1)); i=$((i+1)); done; }
write "$first"
if [ "$rest" -gt 0 ]; then while [ ! -e "$folder/go" ]; do sleep 0.02; done; write "$rest"; fi
exec sleep 60)";

// The pid is copied here so that a test can still ask about a process after its session is gone.
struct StartRecord {
  fs::path folder;
  uint32_t start;
  pid_t pid;
};

class PlaybackFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    write_script(script_, std::string(kFakeEncoder));
    state_ = make_state(kPlaybackCacheLimit);
  }

  std::shared_ptr<PlaybackState> make_state(uint64_t cache_limit) {
    // The path is never run, since the start function ignores it, but it must be set:
    // serve_hls_segment refuses a state without ffmpeg. The function reads first_ and rest_ at
    // each start, so changing them affects the next encoder and not a running one.
    return new_playback_state(root_, fs::path("/usr/bin/ffmpeg-unused"), cache_limit,
                              [this](const fs::path&, int, const fs::path& folder, uint32_t start) {
                                return start_fake(folder, start);
                              });
  }

  std::expected<platform::ChildProcess, platform::OsError> start_fake(const fs::path& folder,
                                                                     uint32_t start) {
    // Imitates a system that cannot make another process; nothing is recorded in starts_.
    if (fail_start_) return std::unexpected(platform::OsError{EAGAIN});
    // The shell sees the folder as $1, the start segment as $2, and first_ and rest_ as $3 and $4.
    auto child = platform::ChildProcess::spawn(
        "/bin/sh", {script_.string(), folder.string(), std::to_string(start),
                    std::to_string(first_), std::to_string(rest_)},
        platform::ChildOutput::Null);
    if (child) {
      std::lock_guard<std::mutex> hold(mutex_);
      starts_.push_back({folder, start, child->pid()});
    }
    return child;
  }

  std::vector<StartRecord> starts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return starts_;
  }

  // The default ten minutes make 300 segments, so the small numbers used by the tests are in
  // range.
  PlaybackResult<std::vector<uint8_t>> serve(std::string_view key, uint32_t n,
                                             uint64_t duration = 10 * kMinute) {
    return serve_hls_segment(*state_, key, kNoVideo, duration, n);
  }

  std::vector<std::string> session_keys() {
    std::vector<std::string> keys;
    for (const auto& [key, session] : **state_->sessions.lock()) keys.push_back(key);
    return keys;
  }

  fs::path folder_of(std::string_view key) { return root_ / std::string(key); }

  // Members are destroyed in reverse order: state_, declared last, goes first, and ends its
  // encoders while the mutex, the records and the folder they use still exist.
  platform::TempDir dir_ = platform::TempDir::create("brisvale-playback-").value();
  fs::path root_ = dir_.path() / "playback";
  fs::path script_ = dir_.path() / "fake-encoder";
  uint32_t first_ = 1;
  uint32_t rest_ = 0;
  bool fail_start_ = false;
  std::mutex mutex_;
  std::vector<StartRecord> starts_;
  std::shared_ptr<PlaybackState> state_;
};

// True once someone else has waited for the child, because waitpid then fails. A running child
// gives 0, and one that ended uncollected gives its pid, so a leftover zombie does not pass as
// reaped.
bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0;
}

// Writes at most 64 real bytes and lets resize_file extend the rest with zeros, which keeps the 32
// MiB cases cheap. Up to 64 bytes the content is all 'S'.
void write_bytes(const fs::path& path, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(std::min<size_t>(size, 64), 'S');
  fs::resize_file(path, size);
}

TEST_F(PlaybackFixture, RefusesBeforeTouchingTheDisk) {
  // A 10,000 ms video has segments 0 to 4, so 5 is the first one out. A 100 ms video still has
  // one, so 1 is out. Lengths 15 and 65 lie just outside the key limits, while the last two keys
  // have a valid length and fail on a character.
  struct Case {
    std::string key;
    uint64_t duration;
    uint32_t n;
    PlaybackError error;
  } cases[] = {
      {std::string(kKeyA), 10'000, 5, PlaybackError::SegmentOutOfRange},
      {std::string(kKeyA), 100, 1, PlaybackError::SegmentOutOfRange},
      {std::string(15, 'a'), 10'000, 0, PlaybackError::Unavailable},
      {std::string(65, 'a'), 10'000, 0, PlaybackError::Unavailable},
      {std::string(31, 'a') + "g", 10'000, 0, PlaybackError::Unavailable},
      {"../" + std::string(29, 'a'), 10'000, 0, PlaybackError::Unavailable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serve(c.key, c.n, c.duration).error(), c.error) << c.key << " " << c.n;
  }
  // The root is made along with the first session folder, so its absence shows that the refusals
  // came earlier.
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(is_session_key(std::string(16, 'F')));
  EXPECT_TRUE(is_session_key(std::string(64, '0')));
}

TEST_F(PlaybackFixture, ServesSegmentFilesOnlyWhenSmallAndPresent) {
  write_bytes(folder_of(kKeyA) / "4.ts", 10);
  EXPECT_EQ(serve(kKeyA, 4, 10'000).value(), std::vector<uint8_t>(10, 'S'));

  auto without_ffmpeg = new_playback_state(root_, std::nullopt, kPlaybackCacheLimit, nullptr);
  // The file that was just served is on disk, yet the request fails: the check for ffmpeg comes
  // before the read.
  EXPECT_EQ(serve_hls_segment(*without_ffmpeg, kKeyA, kNoVideo, 10'000, 4).error(),
            PlaybackError::Unavailable);

  // Sizes on both sides of each limit: empty and 1 byte, the cap and one byte over it.
  struct Case {
    size_t size;
    bool served;
  } cases[] = {{0, false}, {1, true}, {kMaxSegmentFileBytes, true}, {kMaxSegmentFileBytes + 1, false}};
  for (const Case& c : cases) {
    write_bytes(dir_.path() / "file.ts", c.size);
    const auto bytes = read_small_file(dir_.path() / "file.ts");
    EXPECT_EQ(bytes.has_value(), c.served) << c.size;
    if (bytes) {
      EXPECT_EQ(bytes->size(), c.size);
    }
  }
  EXPECT_EQ(read_small_file(dir_.path() / "missing.ts"), std::nullopt);
  // A directory opens for reading but is not a regular file.
  EXPECT_EQ(read_small_file(dir_.path()), std::nullopt);
}

TEST_F(PlaybackFixture, StartsAnEncoderAndWaitsForTheSegment) {
  // The script writes 0.ts, 1.ts and 2.ts, then idles, so its session stays running.
  first_ = 3;
  EXPECT_EQ(serve(kKeyA, 0).value(), std::vector<uint8_t>{'G'});
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].folder, folder_of(kKeyA));
  EXPECT_EQ(starts()[0].start, 0u);
  EXPECT_EQ(session_keys(), std::vector<std::string>{std::string(kKeyA)});

  // The first request returned as soon as 0.ts was there; the other two may still be on their way.
  ASSERT_TRUE(eventually([&] { return fs::exists(folder_of(kKeyA) / "2.ts"); }));
  EXPECT_TRUE(serve(kKeyA, 2).has_value());
  EXPECT_EQ((*state_->sessions.lock())->at(std::string(kKeyA)).max_requested, 2u)
      << "a segment served from its file still counts as asked for";
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(PlaybackFixture, ReusesAnEncoderThatIsCloseEnough) {
  // Segments 0 to 7 come at once, and 8 to 12 after the file "go" appears.
  first_ = 8;
  rest_ = 5;
  ASSERT_TRUE(serve(kKeyA, 0).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(folder_of(kKeyA) / "7.ts"); }));
  // Segment 10 is within 3 of the 8 written: the running encoder is kept and waited for.
  std::thread release([&] {
    // The delay gives the request time to settle on reuse and start waiting while segment 10 is
    // still held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ofstream(folder_of(kKeyA) / "go") << "";
  });
  EXPECT_TRUE(serve(kKeyA, 10).has_value());
  release.join();
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ((*state_->sessions.lock())->at(std::string(kKeyA)).start_segment, 0u);
}

TEST_F(PlaybackFixture, RestartsFarAheadInTheSameFolderWithoutTrimming) {
  first_ = 8;
  // A limit of 16 bytes gives a trim target of 12, which the old folder below exceeds by far.
  state_ = make_state(16);
  ASSERT_TRUE(serve(kKeyA, 0).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(folder_of(kKeyA) / "7.ts"); }));
  // An old folder far over the tiny limit would go if the cache were trimmed now.
  write_bytes(root_ / "old" / "0.ts", 1000);

  // Copied now, because back() will name the second encoder after the restart.
  const pid_t first_encoder = starts().back().pid;
  // Segment 12 lies more than 3 beyond what was written, so the encoder is replaced by one that
  // starts at 12.
  ASSERT_TRUE(serve(kKeyA, 12).has_value());
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_EQ(starts().back().start, 12u);
  EXPECT_EQ(starts().back().folder, folder_of(kKeyA));
  EXPECT_TRUE(reaped(first_encoder));
  // The session folder already existed, so the restart did not reach the trim.
  EXPECT_TRUE(fs::exists(root_ / "old"));
  EXPECT_EQ(session_keys().size(), 1u);
}

TEST_F(PlaybackFixture, KeepsTwoEncodersEvictingTheLeastRecentlyUsed) {
  ASSERT_TRUE(serve(kKeyA, 0).has_value());
  ASSERT_TRUE(serve(kKeyB, 0).has_value());
  // Two sessions are already running, so this start must evict one, and A was used longest ago.
  ASSERT_TRUE(serve(kKeyC, 0).has_value());
  EXPECT_EQ(session_keys(), (std::vector<std::string>{std::string(kKeyB), std::string(kKeyC)}));
  EXPECT_TRUE(reaped(starts()[0].pid));

  ASSERT_TRUE(serve(kKeyB, 0).has_value());  // from its file; B is now the most recent
  // C goes although it was started after B, since a segment served from disk also renews
  // last_access. B's second request started nothing, so index 2 below is C.
  ASSERT_TRUE(serve(kKeyD, 0).has_value());
  EXPECT_EQ(session_keys(), (std::vector<std::string>{std::string(kKeyB), std::string(kKeyD)}));
  EXPECT_TRUE(reaped(starts()[2].pid));
}

TEST_F(PlaybackFixture, EncoderFailuresAreUnavailable) {
  first_ = 0;
  // The script ends at once without writing, so the wait stops at the dead encoder and not at its
  // 20-second deadline.
  write_script(script_, "exit 0");
  EXPECT_EQ(serve(kKeyA, 3).error(), PlaybackError::Unavailable)
      << "an encoder that ended without the segment ends the wait";

  fail_start_ = true;
  EXPECT_EQ(serve(kKeyB, 0).error(), PlaybackError::Unavailable);
  // A is still listed although its process ended, because the failed request leaves the entry in
  // place.
  EXPECT_EQ(session_keys(), std::vector<std::string>{std::string(kKeyA)})
      << "an encoder that did not start is not recorded";
}

TEST_F(PlaybackFixture, PoisonedSessionsStillServeFilesOnDisk) {
  write_bytes(folder_of(kKeyA) / "0.ts", 5);
  // From here on the lock fails. Segment 0 is read before the lock is needed, while segment 1
  // would need an encoder and is refused before one starts.
  state_->sessions.poison_for_test();
  EXPECT_TRUE(serve(kKeyA, 0).has_value());
  EXPECT_EQ(serve(kKeyA, 1).error(), PlaybackError::Unavailable);
  EXPECT_TRUE(starts().empty());
}

TEST_F(PlaybackFixture, ReaperStopsEndedIdleAndRunawayEncoders) {
  // A gets segments 0 to 30 and B, below, 0 to 29: one on each side of the limit of 30 ahead.
  first_ = 31;
  ASSERT_TRUE(serve(kKeyA, 0).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(folder_of(kKeyA) / "30.ts"); }));
  first_ = 30;
  ASSERT_TRUE(serve(kKeyB, 0).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(folder_of(kKeyB) / "29.ts"); }));

  const auto now = PlaybackClock::now();
  ASSERT_TRUE(reap_encoders_once(*state_, now));
  EXPECT_EQ(session_keys(), std::vector<std::string>{std::string(kKeyB)})
      << "31 segments written for a request of segment 0 is more than 30 ahead";
  EXPECT_TRUE(reaped(starts()[0].pid));

  // Times are counted from the recorded access, so 29 and 30 seconds hit the two sides of the idle
  // limit exactly.
  const auto touched = (*state_->sessions.lock())->at(std::string(kKeyB)).last_access;
  ASSERT_TRUE(reap_encoders_once(*state_, touched + std::chrono::seconds(29)));
  EXPECT_EQ(session_keys().size(), 1u) << "idle for 29 s";
  ASSERT_TRUE(reap_encoders_once(*state_, touched + std::chrono::seconds(30)));
  EXPECT_TRUE(session_keys().empty());
  EXPECT_TRUE(reaped(starts()[1].pid));
  EXPECT_TRUE(fs::exists(folder_of(kKeyB) / "0.ts")) << "folders and segments stay";

  first_ = 1;
  ASSERT_TRUE(serve(kKeyC, 0).has_value());
  ::kill(starts().back().pid, SIGKILL);
  // Repeated because the killed process may take a moment to be seen as ended.
  ASSERT_TRUE(eventually([&] {
    (void)reap_encoders_once(*state_, PlaybackClock::now());
    return session_keys().empty();
  })) << "an encoder whose process ended goes although it was just used";

  state_->sessions.poison_for_test();
  // A false result tells the caller that the sessions can no longer be locked.
  EXPECT_FALSE(reap_encoders_once(*state_, PlaybackClock::now()));
}

TEST_F(PlaybackFixture, ReleasingTheStateEndsEncodersAndTheReaper) {
  // The fixture's own state already has a reaper, so the counts are compared with this one and not
  // with zero.
  const int reapers_before = test_support::threads_named("playback-reaper");
  auto other = make_state(kPlaybackCacheLimit);
  ASSERT_TRUE(eventually([&] { return test_support::threads_named("playback-reaper") > reapers_before; }));
  ASSERT_TRUE(serve_hls_segment(*other, kKeyA, kNoVideo, 10'000, 0).has_value());
  ASSERT_TRUE(serve_hls_segment(*other, kKeyB, kNoVideo, 10'000, 0).has_value());
  state_ = nullptr;
  other = nullptr;
  // Checked without waiting: the encoders must be gone by the time the release returns.
  EXPECT_TRUE(child_processes().empty());
  EXPECT_TRUE(eventually([&] { return test_support::threads_named("playback-reaper") < reapers_before + 1; }));
}

// The reaper is gone the moment the last handle is: released before its first pass, and released
// after a pass (it ended an encoder whose process was killed) while it waits for the next one.
TEST_F(PlaybackFixture, ReleasingTheStateLeavesNoThreadBehind) {
  using platform::test_support::live_thread_baseline;
  using platform::test_support::live_threads_since;
  for (const bool after_a_pass : {false, true}) {
    const std::set<pid_t> before = live_thread_baseline();
    auto other = make_state(kPlaybackCacheLimit);
    EXPECT_EQ(live_threads_since(before).size(), 1u) << "the state starts its reaper; after a pass: " << after_a_pass;
    if (after_a_pass) {
      ASSERT_TRUE(serve_hls_segment(*other, kKeyA, kNoVideo, 10'000, 0).has_value());
      ::kill(starts().back().pid, SIGKILL);
      // The test calls no pass itself, so an empty map proves that the state's own thread made
      // one.
      ASSERT_TRUE(eventually([&] { return (*other->sessions.lock())->empty(); }));
    }
    other = nullptr;
    // No retry here, since the release has to join the thread before it returns.
    EXPECT_EQ(live_threads_since(before), std::set<pid_t>{}) << "after a pass: " << after_a_pass;
  }
}

TEST(PlaybackCache, TrimsOldestFoldersButNeverLiveOnes) {
  const platform::TempDir dir = platform::TempDir::create("brisvale-trim-").value();
  const fs::path root = dir.path();
  struct Folder {
    std::string name;
    size_t bytes;
    int64_t age_seconds;
  } folders[] = {
      {"live", 1000, 500}, {"oldest", 1000, 400}, {"older", 600, 300},
      {"old", 400, 300},   {"new", 1000, 100},
  };
  for (const Folder& f : folders) {
    write_bytes(root / f.name / "0.ts", f.bytes);
    // Made before the times are set, because adding an entry changes the folder's own last-write
    // time. It also makes the trim delete a folder that is not flat.
    fs::create_directories(root / f.name / "nested");
    const timespec times[2] = {{std::time(nullptr) - f.age_seconds, 0},
                               {std::time(nullptr) - f.age_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / f.name).c_str(), times, 0), 0);
  }
  // Neither this file nor the link below may count: 5,000 more bytes would push the total over the
  // target and cost further folders.
  write_bytes(root / "stray.ts", 5000);
  fs::create_directory_symlink(root / "new", root / "link");

  // 4,000 bytes in folders; the target for a 4,000-byte limit is 3,000.
  trim_playback_cache(root, {root / "live"}, 4000);
  // The live folder has the earliest time but is passed over; deleting "oldest" takes the total
  // from 4,000 to 3,000, where the loop stops.
  EXPECT_TRUE(fs::exists(root / "live"));
  EXPECT_FALSE(fs::exists(root / "oldest"));
  EXPECT_TRUE(fs::exists(root / "older"));
  EXPECT_TRUE(fs::exists(root / "new"));
  EXPECT_TRUE(fs::exists(root / "old")) << "3,000 bytes left is at the target";
  EXPECT_TRUE(fs::exists(root / "stray.ts"));

  // 3,000 left, target 2,700: of the two folders of the same age the smaller one goes first.
  trim_playback_cache(root, {root / "live"}, 3600);
  // Deleting the 400 bytes of "old" leaves 2,600, which is under the target, so "older" stays.
  EXPECT_FALSE(fs::exists(root / "old"));
  EXPECT_TRUE(fs::exists(root / "older"));

  // With a target of 0 the loop runs through the whole list, and the 1,000 live bytes remain above
  // it.
  trim_playback_cache(root, {root / "live"}, 0);
  EXPECT_FALSE(fs::exists(root / "older"));
  EXPECT_FALSE(fs::exists(root / "new"));
  EXPECT_TRUE(fs::exists(root / "live"));
  EXPECT_TRUE(fs::is_symlink(root / "link")) << "links are not session folders";
  // A root that cannot be opened gives an empty list, so the call returns without an error.
  trim_playback_cache(root / "missing", {}, 0);
}

}  // namespace
}  // namespace brisvale::desktop
