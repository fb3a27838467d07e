// Nothing is ever lost: applies and undoes killed with SIGKILL part-way, then settled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <map>

#include "app/test_support/crash_rounds.h"
#include "app/test_support/temp_folder.h"

namespace brisvale::app {
namespace {

using test_support::KillPhase;

int rounds_to_run() {
  const char* text = std::getenv("BRISVALE_CRASH_ROUNDS");
  return text ? std::atoi(text) : 24;
}

// Each child is killed at a moment taken from the length of the same work run unkilled, so the
// kills spread over the whole of it however fast this build is.
TEST(ApplyCrashTest, KilledApplyAndUndoLoseAndDuplicateNothing) {
  std::map<KillPhase, int> apply_kills;
  int undo_kills = 0;
  const int rounds = rounds_to_run();
  for (int round = 0; round < rounds; ++round) {
    test_support::TempFolder folder;
    const auto report = test_support::run_measured_crash_round(0x5eed0000 + round, folder.path());
    EXPECT_EQ(report.lost, 0) << "round " << round;
    EXPECT_EQ(report.duplicated, 0) << "round " << round;
    for (const auto& problem : report.problems) ADD_FAILURE() << "round " << round << ": " << problem;
    ++apply_kills[report.apply_killed];
    if (report.undo_killed != KillPhase::NotKilled) ++undo_kills;
  }
  // The kills must have cut the work short both before any change and in the middle of the
  // changes, and cut some undo short, or the rounds prove nothing.
  const std::string spread = "apply kills before any change: " + std::to_string(apply_kills[KillPhase::BeforeChanges]) +
                             ", part-way: " + std::to_string(apply_kills[KillPhase::PartWay]) +
                             ", after every change: " + std::to_string(apply_kills[KillPhase::AfterChanges]) +
                             ", not killed: " + std::to_string(apply_kills[KillPhase::NotKilled]) +
                             "; undo kills: " + std::to_string(undo_kills) + " of " + std::to_string(rounds);
  std::printf("%s\n", spread.c_str());
  if (rounds >= 12) {
    EXPECT_GT(apply_kills[KillPhase::BeforeChanges], 0) << spread;
    EXPECT_GT(apply_kills[KillPhase::PartWay], 0) << spread;
    EXPECT_GT(undo_kills, 0) << spread;
  }
}

}  // namespace
}  // namespace brisvale::app
