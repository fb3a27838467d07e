// Kills a child process with SIGKILL at random points while it opens a new data folder or stores
// review changes, and checks that the data folder always opens again and that no stored change
// is half-written. Every workspace is opened in a child, so this process stays single-threaded
// and fork() stays safe.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "app/records/review_records.h"
#include "app/store/folder_memory_store.h"
#include "app/test_support/temp_folder.h"
#include "app/workspace/workspace.h"

namespace brisvale::app {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::TempFolder;

// Runs `work` in a child; its result is the exit status. With a delay, the child is killed by
// SIGKILL after that long (it may have finished before).
int run_child(const std::function<int()>& work, std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = work();
    } catch (...) {
    }
    _exit(status);
  }
  if (pid < 0) return -1;
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The children end with _exit while their workspace is still open, as the product does, so that
// no destructor waits for the playback reaper.
int open_or_report(const std::filesystem::path& data) {
  auto workspace = open_workspace(data, std::nullopt);
  if (workspace) _exit(0);
  std::fprintf(stderr, "opening failed: %s\n", display_workspace_error(workspace.error()).c_str());
  return 1;
}

constexpr const char* kFolderId = "0123456789abcdef0123456789abcdef";

std::string change_text(uint64_t k) {
  pairing::PendingDecision decision;
  decision.image = pairing::ImageRef{pairing::SourceRef{pairing::SourceKind::Computer, kFolderId},
                                     "image-" + std::to_string(k)};
  decision.revision = k;
  // Long enough that one row spans several disk sectors.
  decision.expected_image_revision = "v1-" + std::string(4096, static_cast<char>('a' + k % 26));
  decision.action = pairing::DecisionAction::Delete;
  std::string text;
  write_pending_decision(text, decision);
  return text;
}

// Stores change after change: change k writes revision k + 1 and the decision of image-k.
int store_changes_forever(const std::filesystem::path& data) {
  auto workspace = open_workspace(data, std::nullopt);
  if (!workspace) return 1;
  for (uint64_t k = 1;; ++k) {
    ReviewSessionWrite change{kFolderId, k + 1, ClearPending::No, {{"image-" + std::to_string(k), change_text(k)}}, {}};
    if (!save_review_session((*workspace)->folder_memory, change)) return 2;
  }
}

// The stored session must be a whole prefix of the changes: revision r with exactly the
// decisions of changes 1 to r - 1, each reading back as written.
int check_stored_changes(const std::filesystem::path& data) {
  auto workspace = open_workspace(data, std::nullopt);
  if (!workspace) return 1;
  auto db = lock_folder_memory((*workspace)->folder_memory);
  auto revision = read_stored_revision(**db, kFolderId);
  auto rows = read_pending_rows(**db, kFolderId);
  if (!revision || !rows) return 3;
  const uint64_t stored = revision->value_or(1);
  if (rows->size() + 1 != stored) {
    std::fprintf(stderr, "revision %llu with %zu decisions\n", static_cast<unsigned long long>(stored), rows->size());
    return 4;
  }
  for (const PendingRow& row : *rows) {
    auto decision = parse_pending_decision(row.decision);
    if (!decision || decision->image.id != row.image_id || row.decision != change_text(decision->revision)) {
      std::fprintf(stderr, "decision of %s does not read back\n", row.image_id.c_str());
      return 5;
    }
  }
  _exit(0);
}

std::chrono::microseconds time_of(const std::function<int()>& work) {
  const auto start = Clock::now();
  EXPECT_EQ(run_child(work), 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto seed = std::random_device{}();
    random_.seed(seed);
    RecordProperty("seed", std::to_string(seed));
    std::printf("seed %u\n", seed);
  }

  std::chrono::microseconds random_delay(std::chrono::microseconds low, std::chrono::microseconds high) {
    std::uniform_int_distribution<int64_t> pick(low.count(), high.count());
    return std::chrono::microseconds(pick(random_));
  }

  TempFolder folder_;
  std::mt19937 random_;
};

TEST_F(CrashSafetyTest, NewDataFolderKilledWhileOpeningAlwaysOpensAgain) {
  const auto full = time_of([&] { return open_or_report(folder_ / "calibration"); });
  for (int round = 0; round < 7; ++round) {
    const auto data = folder_ / ("data-" + std::to_string(round));
    const auto delay = random_delay(std::chrono::microseconds(0), full + full / 4);
    run_child([&] { return open_or_report(data); }, delay);
    ASSERT_EQ(run_child([&] { return open_or_report(data); }), 0) << "killed after " << delay.count() << " us";
    EXPECT_FALSE(std::filesystem::exists(data / kFolderKeyPartialName));
    EXPECT_EQ(std::filesystem::file_size(data / kFolderKeyName), 32u);
  }
}

TEST_F(CrashSafetyTest, StoredChangesKilledMidWriteAreWholeOrAbsent) {
  const auto data = folder_ / "data";
  const auto opening = time_of([&] { return open_or_report(data); });
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove(data / kFolderMemoryFileName);
    const auto delay = random_delay(opening, opening + std::chrono::milliseconds(150));
    run_child([&] { return store_changes_forever(data); }, delay);
    ASSERT_EQ(run_child([&] { return check_stored_changes(data); }), 0) << "killed after " << delay.count() << " us";
  }
}

}  // namespace
}  // namespace brisvale::app
