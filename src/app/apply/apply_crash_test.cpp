// Nothing is ever lost: applies and undoes killed with SIGKILL at random moments, then settled.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_support/crash_rounds.h"
#include "app/test_support/temp_folder.h"

namespace brisvale::app {
namespace {

int rounds_to_run() {
  const char* text = std::getenv("BRISVALE_CRASH_ROUNDS");
  return text ? std::atoi(text) : 24;
}

TEST(ApplyCrashTest, KilledApplyAndUndoLoseAndDuplicateNothing) {
  int killed = 0;
  const int rounds = rounds_to_run();
  for (int round = 0; round < rounds; ++round) {
    test_support::TempFolder folder;
    const auto report = test_support::run_crash_round(0x5eed0000 + round, folder.path(), std::chrono::milliseconds(150));
    killed += report.killed;
    EXPECT_EQ(report.lost, 0) << "round " << round;
    EXPECT_EQ(report.duplicated, 0) << "round " << round;
    for (const auto& problem : report.problems) ADD_FAILURE() << "round " << round << ": " << problem;
  }
  // Most rounds must really have been cut short, or the test proves nothing.
  EXPECT_GT(killed, rounds / 2);
}

}  // namespace
}  // namespace brisvale::app
