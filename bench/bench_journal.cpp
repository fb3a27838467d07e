// Journal throughput on a real database file with full synchronous writes: one operation's
// cycle (record intent, approve, claim, complete), the commits each cycle costs, and a batch of
// 1000 operations journalled as the batch apply does it (every intent, one approval, then a claim
// and a completion per operation). The anchor is a bare one-row commit on the same file, which
// bounds what any journal cycle can reach on this disk.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/journal/journal.h"
#include "desktop/journal/journal_schema.h"
#include "platform/temp_dir.h"
#include "bench_report.h"

namespace {

using brisvale::desktop::ApprovalKey;
using brisvale::bench::Clock;
using brisvale::bench::seconds_since;

int count_commit(void* counter) {
  ++*static_cast<long*>(counter);
  return 0;  // let the commit go ahead
}


[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_journal: %s failed\n", what);
  std::exit(1);
}

std::string intent_text(int i) {
  return "brisvale-intent-v1\nroot=/home/user/Pictures\nsource=IMG_" + std::to_string(i) +
         ".JPG\nbefore=1000;1700000000;0;1700000000.0;0;0;" + std::string(64, 'a') + "\naction=trash\n";
}

// Record, approve, claim and complete one operation per id; returns false on any failure.
bool journal_batch(brisvale::platform::Database& db, const std::string& prefix, int count) {
  std::vector<ApprovalKey> keys;
  keys.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto entry = brisvale::desktop::record_intent(db, prefix + std::to_string(i), intent_text(i));
    if (!entry) return false;
    keys.push_back(brisvale::desktop::approval_key(*entry));
  }
  if (!brisvale::desktop::approve_batch(db, keys)) return false;
  for (const auto& key : keys) {
    auto claimed = brisvale::desktop::claim_operation(db, key.id);
    if (!claimed || !std::holds_alternative<brisvale::desktop::OperationClaim>(*claimed)) return false;
    const auto& claim = std::get<brisvale::desktop::OperationClaim>(*claimed);
    if (!brisvale::desktop::complete_operation(db, claim, "brisvale-outcome-v1\nrecovered=0\n")) return false;
  }
  return true;
}

}  // namespace

int main() {
  // A folder on the working directory's disk, not a memory filesystem.
  auto dir = brisvale::platform::TempDir::create("bench-journal-", std::filesystem::current_path());
  if (!dir) fail("creating the folder");
  auto db = brisvale::desktop::open_operation_journal(dir->path() / "operations.sqlite3");
  if (!db) fail("opening the journal");
  long commits = 0;
  sqlite3_commit_hook(db->handle(), count_commit, &commits);

  using brisvale::bench::Better;
  brisvale::bench::Report report("bench_journal");
  const double load = report.start_load();
  const auto rate = [](int count, auto&& once) {
    return brisvale::bench::sample_runs(5, [&]() -> std::expected<double, std::string> {
      const auto start = Clock::now();
      for (int i = 0; i < count; ++i) once();
      return count / seconds_since(start);
    });
  };

  // Anchor: a bare one-row update committed with the same settings.
  if (!db->exec("CREATE TABLE anchor(n INTEGER); INSERT INTO anchor VALUES(0)")) fail("anchor table");
  const auto anchor = rate(100, [&] {
    auto tx = db->begin_immediate();
    if (!tx || !db->exec("UPDATE anchor SET n=n+1") || !tx->commit()) fail("anchor commit");
  });

  // The write-ahead log first grows to its working size, which a fresh file pays once; the
  // figures below are for the steady state.
  for (int i = 0; i < 300; ++i) {
    if (!journal_batch(*db, "warm:" + std::to_string(i) + ":", 1)) fail("warm-up");
  }

  // One operation at a time: its own approval, as a batch of one.
  int single = 0;
  commits = 0;
  const auto cycles = rate(60, [&] {
    if (!journal_batch(*db, "single:" + std::to_string(single++) + ":", 1)) fail("single cycle");
  });
  const double commits_per_cycle = static_cast<double>(commits) / single;

  constexpr int kBatch = 1000;
  int batch = 0;
  commits = 0;
  const auto batches = brisvale::bench::sample_runs(5, [&]() -> std::expected<double, std::string> {
    const auto start = Clock::now();
    if (!journal_batch(*db, "batch-" + std::to_string(batch++) + ":", kBatch)) fail("batch");
    return seconds_since(start);
  });
  const double commits_per_batched_op = static_cast<double>(commits) / (kBatch * batch);

  std::printf("commits per operation: %.2f one at a time, %.3f in a batch of %d\n", commits_per_cycle,
              commits_per_batched_op, kBatch);
  report.add({"journal cycle (record, approve, claim, complete) vs a bare commit", "/s", Better::Higher, cycles, anchor,
              std::nullopt, load});
  report.add({"journal batch of 1000 operations", "s", Better::Lower, batches, std::nullopt, 1.0, load});
  return report.exit_code();
}
