// Two starts of the real program at once over one fresh data folder, as a double click on a
// launcher gives: one of them is the instance (it holds the instance lock and keeps its web view's
// data on disk), and the other only says that Brisvale is already running; it neither holds the
// lock nor opens a file of the instance's data. Many pairs, each over a folder of its own, since
// how the two starts interleave differs from one try to the next.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app_config.h"
#include "app/shell/startup/setup_app.h"
#include "app/shell/window/web_view_data.h"
#include "platform/temp_dir.h"
#include "program_probe.h"

namespace brisvale::app {
namespace {

constexpr int kRounds = 8;
constexpr int kPairsAtOnce = 3;

template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// This process's environment with XDG_DATA_HOME set to `data_home`.
std::vector<std::string> environment_with_data_home(const std::filesystem::path& data_home) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "XDG_DATA_HOME=", 14) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("XDG_DATA_HOME=" + data_home.string());
  return environment;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two starts over a data folder of their own, their output going to a log each.
struct Pair {
  platform::TempDir home;
  std::filesystem::path logs[2];
  // Declared after the folder, so that both starts are ended (their whole groups) before it goes.
  std::vector<SpawnedProgram> starts;
};

std::optional<Pair> start_pair() {
  auto home = platform::TempDir::create("brisvale-two-starts-");
  if (!home) return std::nullopt;
  Pair pair{std::move(*home), {}, {}};
  pair.logs[0] = pair.home.path() / "first.log";
  pair.logs[1] = pair.home.path() / "second.log";
  const auto environment = environment_with_data_home(pair.home.path());
  for (const auto& log : pair.logs) {
    auto start = SpawnedProgram::start(BRISVALE_PROGRAM, environment, log);
    if (!start) return std::nullopt;
    pair.starts.push_back(std::move(*start));
  }
  return pair;
}

std::filesystem::path lock_file_of(const Pair& pair) { return pair.home.path() / kAppIdentifier / kInstanceLockFileName; }

size_t web_view_files_of(pid_t start, const Pair& pair) {
  return open_files_below(process_tree(start), pair.home.path() / kAppIdentifier / kWebViewFolderName);
}

// Which start of a pair is the instance, once the lock is taken and whichever start got the web
// view's data has its engine use it, and the other's page has loaded (its web engine's helpers
// run); none when that does not happen in time.
std::optional<int> wait_for_the_instance(const Pair& pair) {
  const pid_t pids[] = {pair.starts[0].pid(), pair.starts[1].pid()};
  const bool settled = wait_until(
      [&] {
        return flock_holders(lock_file_of(pair)).size() == 1 &&
               (web_view_files_of(pids[0], pair) > 0 || web_view_files_of(pids[1], pair) > 0);
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(settled) << "no start holds the instance lock with its web view data in use";
  if (!settled) return std::nullopt;
  const int instance = flock_holders(lock_file_of(pair)).front() == pids[1] ? 1 : 0;
  const bool loaded = wait_until([&] { return process_tree(pids[1 - instance]).size() >= 3; }, std::chrono::seconds(30));
  EXPECT_TRUE(loaded) << "the other start's window never loaded its page";
  if (!loaded) return std::nullopt;
  return instance;
}

// Whether `instance` holds the lock with its web view data in use, and the other start is still
// running (it shows that Brisvale is already running) with neither the lock nor a file of the web
// view data. Both are ended afterwards.
bool one_instance_and_one_refusal(Pair& pair, int instance) {
  const int other = 1 - instance;
  const pid_t pids[] = {pair.starts[0].pid(), pair.starts[1].pid()};
  const auto holders = flock_holders(lock_file_of(pair));
  const size_t instance_files = web_view_files_of(pids[instance], pair);
  const size_t other_files = web_view_files_of(pids[other], pair);
  const bool instance_running = pair.starts[instance].running();
  const bool other_running = pair.starts[other].running();
  for (auto& start : pair.starts) start.end();

  EXPECT_EQ(holders, std::vector<pid_t>{pids[instance]}) << "exactly the instance holds the lock";
  EXPECT_GT(instance_files, 0u) << "the instance keeps its web view data in memory only";
  EXPECT_TRUE(instance_running);
  EXPECT_EQ(other_files, 0u) << "the other start uses the instance's web view data";
  // Still running: it waits on its message that Brisvale is already running.
  EXPECT_TRUE(other_running) << "the other start ended";
  return holders == std::vector<pid_t>{pids[instance]} && instance_files > 0 && instance_running && other_files == 0 &&
         other_running;
}

void print_logs(const Pair& pair) {
  for (const auto& log : pair.logs) {
    const std::string text = read_text(log);
    if (!text.empty()) std::cout << log.filename().string() << ":\n" << text << '\n';
  }
}

TEST(TwoStartsTest, OneStartIsTheInstanceAndTheOtherSaysThatBrisvaleIsAlreadyRunning) {
  int failed = 0;
  for (int round = 1; round <= kRounds; ++round) {
    // The pairs of a round start together: more tries in the time, and a busier machine, on
    // which the two starts of a pair interleave in more ways.
    std::vector<Pair> pairs;
    for (int i = 0; i < kPairsAtOnce; ++i) {
      auto pair = start_pair();
      ASSERT_TRUE(pair);
      pairs.push_back(std::move(*pair));
    }
    std::vector<std::optional<int>> instances;
    for (int i = 0; i < kPairsAtOnce; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", pair " + std::to_string(i + 1));
      instances.push_back(wait_for_the_instance(pairs[i]));
    }
    // Every start has had a moment more to open what it would open.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < kPairsAtOnce; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", pair " + std::to_string(i + 1));
      if (!instances[i] || !one_instance_and_one_refusal(pairs[i], *instances[i])) {
        ++failed;
        print_logs(pairs[i]);
      }
    }
  }
  std::cout << failed << " of " << kRounds * kPairsAtOnce << " pairs failed\n";
}

}  // namespace
}  // namespace brisvale::app
