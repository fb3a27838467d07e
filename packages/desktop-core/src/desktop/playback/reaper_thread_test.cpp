#include "desktop/playback/reaper_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <set>

#include "desktop/test_support/media_fixtures.h"
#include "platform/test_support/live_threads.h"

namespace brisvale::desktop {
namespace {

using platform::test_support::live_thread_baseline;
using platform::test_support::live_threads_since;
using test_support::eventually;

// Far longer than any test runs: a wait that returns true was woken by the stop flag.
constexpr std::chrono::hours kNeverTimesOut{1};

TEST(ReaperThread, DroppingTheOwnerWakesTheThreadAndJoinsIt) {
  const std::set<pid_t> before = live_thread_baseline();
  std::atomic<bool> woken{false};
  std::optional<ReaperThread> reaper;
  reaper.emplace([&](ReaperSignal& signal) { woken = wait_for_reaper_stop(signal, kNeverTimesOut); });
  EXPECT_EQ(live_threads_since(before).size(), 1u);
  reaper.reset();
  EXPECT_TRUE(woken);
  EXPECT_EQ(live_threads_since(before), std::set<pid_t>{});
}

// The owner dropped on its own thread, as when the reaper's pass held the last handle to the
// playback state: a thread cannot join itself, so the owner lets it go; the thread then finds the
// flag set and ends. Everything the thread touches is shared, since nothing waits for it.
TEST(ReaperThread, OwnerDroppedOnItsOwnThreadLetsTheThreadEnd) {
  struct Scene {
    std::optional<ReaperThread> reaper;
    std::latch owner_made{1};
    std::atomic<int> stop_seen{-1};  // what the thread's wait after the drop answered
  };
  const std::set<pid_t> before = live_thread_baseline();
  auto scene = std::make_shared<Scene>();
  scene->reaper.emplace([scene](ReaperSignal& signal) {
    scene->owner_made.wait();
    scene->reaper.reset();
    scene->stop_seen = wait_for_reaper_stop(signal, kNeverTimesOut) ? 1 : 0;
  });
  scene->owner_made.count_down();
  ASSERT_TRUE(eventually([&] { return scene->stop_seen >= 0; }));
  EXPECT_EQ(scene->stop_seen, 1);
  EXPECT_FALSE(scene->reaper.has_value());
  EXPECT_TRUE(eventually([&] { return live_threads_since(before).empty(); }));
}

}  // namespace
}  // namespace brisvale::desktop
