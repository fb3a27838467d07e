// Soak of the crash rounds: 1,000 rounds (fixed seeds) of an apply and an undo killed with SIGKILL
// at random moments, each settled by reconciliation and a replay, printing how many photos were
// lost or found in two places (the goal is 0 of each) and every other disagreement found.
// BRISVALE_SOAK_ROUNDS sets the number of rounds (for a short check).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/test_support/crash_rounds.h"
#include "platform/temp_dir.h"
#include "bench_report.h"

int main() {
  const char* text = std::getenv("BRISVALE_SOAK_ROUNDS");
  const int rounds = text ? std::atoi(text) : 1000;
  long files = 0;
  long lost = 0;
  long duplicated = 0;
  long killed = 0;
  long other = 0;
  const auto start = brisvale::bench::Clock::now();
  for (int round = 0; round < rounds; ++round) {
    auto dir = brisvale::platform::TempDir::create("brisvale-soak-");
    if (!dir) {
      std::fprintf(stderr, "bench_apply_soak: no temporary folder\n");
      return 1;
    }
    const auto report = brisvale::app::test_support::run_crash_round(0xC0FFEE00ULL + static_cast<uint64_t>(round),
                                                                dir->path(), std::chrono::milliseconds(60));
    files += report.files;
    lost += report.lost;
    duplicated += report.duplicated;
    killed += report.killed;
    other += static_cast<long>(report.problems.size()) - report.lost - report.duplicated;
    for (const auto& problem : report.problems) std::printf("round %d: %s\n", round, problem.c_str());
  }
  const double seconds = brisvale::bench::seconds_since(start);
  std::printf("crash soak: %d rounds, %ld photos, %ld children killed, %.1f s\n", rounds, files, killed, seconds);
  std::printf("photos lost: %ld  duplicated: %ld  (goal: 0 and 0)  other disagreements: %ld\n", lost, duplicated,
              other);
  // One soak is one long run: its figure has no anchor and no repetition.
  brisvale::bench::Report summary("bench_apply_soak");
  const double wrong = static_cast<double>(lost + duplicated + other);
  summary.add({"crash soak, photos lost, duplicated or in disagreement", "photos", brisvale::bench::Better::Lower,
               brisvale::bench::Spread{wrong, wrong, wrong, 1}, std::nullopt, 0.0});
  return lost == 0 && duplicated == 0 && other == 0 ? summary.exit_code() : 1;
}
