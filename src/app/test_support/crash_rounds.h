// Test support: rounds of "kill the apply (or the undo) at a random moment, start again, settle,
// and count the photos". Each round makes a folder of photos with random contents, applies a
// batch of mixed Trash and subfolder decisions in a child process killed with SIGKILL after a
// random delay, then reopens the workspace as a new start would, reconciles every entry left in
// flight, replays the batch, and checks that every photo is in exactly one place (its folder,
// the subfolder or a Trash) with its bytes and that the journal agrees with the disk. The same
// follows for undo. Used by the crash test and the soak benchmark; it needs no test framework.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/apply/approval.h"
#include "app/apply/recovery/undo.h"
#include "app/review/reconcile_command.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/scan.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/registry/registry.h"
#include "platform/test_support/live_threads.h"

namespace brisvale::app::test_support {

// Where a child was when it was killed, read from the journal afterwards.
enum class KillPhase {
  NotKilled,      // it ended on its own first
  BeforeChanges,  // no change approved yet (starting, checking) / no undo recorded yet
  PartWay,        // some changes approved, claimed or applied, not all / some undone, not all
  AfterChanges,   // every change applied (finishing the batch) / every undo recorded
};

struct CrashRoundReport {
  int files = 0;
  int lost = 0;        // a photo found nowhere with its bytes
  int duplicated = 0;  // a photo found in more than one place
  int killed = 0;      // children that were killed before they ended (of two per round)
  KillPhase apply_killed = KillPhase::NotKilled;
  KillPhase undo_killed = KillPhase::NotKilled;
  std::vector<std::string> problems;  // everything that does not hold, the two counts included

  bool clean() const { return problems.empty(); }
};

namespace crash_detail {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Scene {
  fs::path dir;
  fs::path photos;
  std::map<std::string, std::string> originals;  // file name -> bytes
  pairing::ApplyBatch batch;
  DecisionMap decisions;
  std::string folder_id;
  CrashRoundReport report;

  void problem(std::string text) { report.problems.push_back(std::move(text)); }
};

inline SharedWorkspace open_scene_workspace(Scene& scene) {
  auto workspace = open_workspace(scene.dir / "data", std::nullopt);
  if (!workspace) {
    scene.problem("workspace did not open: " + display_workspace_error(workspace.error()));
    return nullptr;
  }
  auto browser = (*workspace)->browser.lock();
  auto prepared = desktop::prepare_open_folder(**browser, scene.photos);
  if (!prepared || !std::holds_alternative<desktop::ScanSeed>(*prepared)) {
    scene.problem("folder did not open");
    return nullptr;
  }
  auto scanned = desktop::scan_folder(std::move(std::get<desktop::ScanSeed>(*prepared)));
  auto listing = scanned ? desktop::insert_folder(**browser, std::move(*scanned)) : std::unexpected(scanned.error());
  if (!listing) {
    scene.problem("folder did not scan");
    return nullptr;
  }
  scene.folder_id = listing->id;
  return *workspace;
}

// The reviewer's session as the batch expects it.
inline void put_session(Scene& scene, DesktopWorkspace& workspace) {
  auto sessions = workspace.sessions.lock();
  ReviewSession& session = (**sessions)[scene.folder_id];
  session.revision = scene.batch.expected_session_revision;
  session.decisions = scene.decisions;
}

// Builds the photos and the batch; the workspace is opened once to learn the ids, then closed.
inline bool build_scene(Scene& scene, std::mt19937_64& rng) {
  fs::create_directories(scene.photos / "Sorted");
  fs::create_directories(scene.dir / "xdg");
  const int count = 4 + static_cast<int>(rng() % 5);
  for (int i = 0; i < count; ++i) {
    std::string bytes(1024 + rng() % (768 * 1024), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string name = "p" + std::to_string(i) + ".jpg";
    std::ofstream(scene.photos / name, std::ios::binary) << bytes;
    scene.originals[name] = std::move(bytes);
  }
  scene.report.files = count;
  auto workspace = open_scene_workspace(scene);
  if (!workspace) return false;
  auto root = find_open_folder(*workspace, scene.folder_id);
  scene.batch.id = "batch-" + std::to_string(rng());
  scene.batch.session_id = review_session_id(scene.folder_id);
  scene.batch.source = {pairing::SourceKind::Computer, scene.folder_id};
  scene.batch.expected_session_revision = 2;
  scene.batch.confirmed_at = "2024-05-01T10:00:00Z";
  int i = 0;
  for (const auto& [name, bytes] : scene.originals) {
    pairing::PendingDecision decision;
    std::string image_id;
    {
      auto browser = workspace->browser.lock();
      const auto listings = desktop::collect_folder_listings(**browser);
      for (const auto& item : listings.at(0).items) {
        if (item.name == name) image_id = item.id;
      }
    }
    decision.image.source = pairing::SourceRef{pairing::SourceKind::Computer, scene.folder_id};
    decision.image.id = image_id;
    decision.revision = 1;
    decision.expected_image_revision = desktop::fingerprint_hash_hex(*desktop::hash_file_stable(*root, name));
    decision.action = i % 2 == 0 ? pairing::DecisionAction::Delete : pairing::DecisionAction::Keep;
    if (i % 2 == 1) decision.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, "Sorted"};
    scene.decisions[image_id] = decision;
    scene.batch.operations.push_back({"op-" + std::to_string(i), decision});
    ++i;
  }
  return true;
}

// A forked child has only the thread that forked; a lock that another thread held at that moment
// (the allocator's, say) stays held in the child for ever. Every workspace of the round is closed
// before a fork, and a closed workspace leaves no thread behind, so any other thread still running
// is a fault of the code under test; the round reports it and does not fork.
inline bool only_this_thread_runs(Scene& scene) {
  const size_t threads = platform::test_support::live_thread_count();
  if (threads == 1) return true;
  scene.problem("a fork found " + std::to_string(threads) + " threads running, where it must find one");
  return false;
}

// Starts the work in a child process (exit code 0 when it succeeded); -1 when it did not fork
// (another thread was running, or fork failed).
template <typename Work>
pid_t start_child(Work& work, Scene& scene) {
  if (!only_this_thread_runs(scene)) return -1;
  const pid_t child = ::fork();
  if (child < 0) scene.problem("fork failed");
  if (child == 0) {
    int code = 0;
    try {
      code = work() ? 0 : 2;
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  return child;
}

// Runs the work in a child process to its end; how long that took, or none when it failed.
template <typename Work>
std::optional<std::chrono::microseconds> run_timed(Work work, Scene& scene) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = start_child(work, scene);
  if (child < 0) return std::nullopt;
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    scene.problem("unkilled child failed");
    return std::nullopt;
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Runs the work in a child process and kills it after the delay (unless it ended first). True
// when the child was killed.
template <typename Work>
bool run_killed(Work work, std::chrono::microseconds delay, Scene& scene) {
  const pid_t child = start_child(work, scene);
  if (child < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) scene.problem("child failed on its own");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status);
}

// Every file of the round wherever it lies: in the photo folder (all levels) and both Trashes.
inline std::map<std::string, std::vector<fs::path>> places_by_bytes(const Scene& scene) {
  std::map<std::string, std::vector<fs::path>> places;
  for (const fs::path& dir : {scene.photos, scene.dir / "xdg" / "Trash" / "files", scene.dir / "data" / "trash"}) {
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) places[read_bytes(entry.path())].push_back(entry.path());
    }
  }
  return places;
}

inline void count_photos(Scene& scene, const std::string& when) {
  auto places = places_by_bytes(scene);
  for (const auto& [name, bytes] : scene.originals) {
    const auto found = places.find(bytes);
    const size_t copies = found == places.end() ? 0 : found->second.size();
    if (copies == 0) {
      ++scene.report.lost;
      scene.problem(when + ": " + name + " is lost");
    } else if (copies > 1) {
      ++scene.report.duplicated;
      scene.problem(when + ": " + name + " is in " + std::to_string(copies) + " places");
    }
    if (found != places.end()) places.erase(found);
  }
  for (const auto& [bytes, paths] : places) scene.problem(when + ": unexpected file " + paths.front().string());
}

inline std::string journal_id_of_op(const Scene& scene, const pairing::PlannedOperation& operation) {
  return scene.folder_id + ":" + operation.id;
}

// What the journal says of each change must be what the disk shows.
inline void check_journal(Scene& scene, DesktopWorkspace& workspace, const std::string& when) {
  auto journal = workspace.journal.lock();
  for (const auto& operation : scene.batch.operations) {
    const std::string name = "p" + operation.id.substr(3) + ".jpg";
    const std::string& bytes = scene.originals[name];
    auto entry = desktop::load_operation(**journal, journal_id_of_op(scene, operation));
    if (!entry) {
      scene.problem(when + ": journal unreadable");
      return;
    }
    const auto state = *entry ? (*entry)->state : desktop::OperationState::Pending;
    const bool at_source = fs::exists(scene.photos / name) && read_bytes(scene.photos / name) == bytes;
    switch (state) {
      case desktop::OperationState::Pending:
      case desktop::OperationState::Approved:
        if (!at_source) scene.problem(when + ": " + name + " is not applied but left its folder");
        break;
      case desktop::OperationState::InFlight:
        scene.problem(when + ": " + name + " is still in flight");
        break;
      case desktop::OperationState::NeedsAttention:
        break;
      case desktop::OperationState::Applied: {
        auto outcome = desktop::parse_outcome((*entry)->outcome.value_or(""));
        auto receipt = desktop::find_undo_receipt(**journal, "", journal_id_of_op(scene, operation));
        if (!outcome || !receipt) {
          scene.problem(when + ": " + name + " has an unreadable record");
          break;
        }
        if (*receipt) break;  // undone, or undone and the move went back; checked by the undo pass
        fs::path where;
        if (outcome->after_path) where = scene.photos / *outcome->after_path;
        if (outcome->trash) where = outcome->trash->location;
        if (where.empty() || !fs::exists(where) || read_bytes(where) != bytes) {
          scene.problem(when + ": " + name + " is applied but not where its record says");
        }
        break;
      }
    }
  }
}

inline std::vector<std::string> in_flight_ids(DesktopWorkspace& workspace) {
  std::vector<std::string> ids;
  auto journal = workspace.journal.lock();
  auto statement = (**journal).prepare("SELECT id FROM operations_v1 WHERE state='in_flight'");
  while (statement && *statement->step()) ids.push_back(statement->column_text(0));
  return ids;
}

inline void reconcile_all(Scene& scene, DesktopWorkspace& workspace, const std::string& when) {
  for (const std::string& id : in_flight_ids(workspace)) {
    auto result = reconcile_history_entry(workspace, id);
    if (!result || result->status == "failed" || result->status == "busy") {
      scene.problem(when + ": reconciliation of " + id + " failed: " + (result ? result->message : result.error()));
    }
  }
}

inline std::vector<std::string> undoable_ids(Scene& scene, DesktopWorkspace& workspace) {
  std::vector<std::string> ids;
  auto journal = workspace.journal.lock();
  for (const auto& operation : scene.batch.operations) {
    const std::string id = journal_id_of_op(scene, operation);
    auto entry = desktop::load_operation(**journal, id);
    if (entry && *entry && (*entry)->state == desktop::OperationState::Applied) ids.push_back(id);
  }
  return ids;
}

// After undo: a change with a receipt has its photo back in its folder.
inline void check_receipts(Scene& scene, DesktopWorkspace& workspace, const std::string& when) {
  auto journal = workspace.journal.lock();
  for (const auto& operation : scene.batch.operations) {
    const std::string name = "p" + operation.id.substr(3) + ".jpg";
    auto receipt = desktop::find_undo_receipt(**journal, "", journal_id_of_op(scene, operation));
    if (receipt && *receipt && read_bytes(scene.photos / name) != scene.originals[name]) {
      scene.problem(when + ": " + name + " has an undo receipt but is not back");
    }
  }
}

// How far the killed apply got: by the journal states of the batch's changes.
inline KillPhase apply_phase(Scene& scene, DesktopWorkspace& workspace) {
  size_t started = 0;
  size_t applied = 0;
  auto journal = workspace.journal.lock();
  for (const auto& operation : scene.batch.operations) {
    auto entry = desktop::load_operation(**journal, journal_id_of_op(scene, operation));
    if (!entry || !*entry || (*entry)->state == desktop::OperationState::Pending) continue;
    ++started;
    if ((*entry)->state == desktop::OperationState::Applied) ++applied;
  }
  if (started == 0) return KillPhase::BeforeChanges;
  return applied == scene.batch.operations.size() ? KillPhase::AfterChanges : KillPhase::PartWay;
}

// How far the killed undo got: by the receipts recorded of the changes it was to undo.
inline KillPhase undo_phase(DesktopWorkspace& workspace, const std::vector<std::string>& to_undo) {
  size_t recorded = 0;
  auto journal = workspace.journal.lock();
  for (const std::string& id : to_undo) {
    auto receipt = desktop::find_undo_receipt(**journal, "", id);
    if (receipt && *receipt) ++recorded;
  }
  if (recorded == 0) return KillPhase::BeforeChanges;
  return recorded == to_undo.size() ? KillPhase::AfterChanges : KillPhase::PartWay;
}

inline bool apply_in_child(Scene& scene) {
  auto workspace = open_scene_workspace(scene);
  if (!workspace) return false;
  put_session(scene, *workspace);
  return record_approval(*workspace, scene.folder_id, "phone", scene.batch).has_value();
}

inline bool undo_in_child(Scene& scene, const std::vector<std::string>& to_undo) {
  auto workspace = open_scene_workspace(scene);
  if (!workspace) return false;
  for (const std::string& id : to_undo) {
    auto result = undo_history_entry(*workspace, id, "undo-" + id);
    if (!result) return false;
  }
  return true;
}

inline std::vector<std::string> undoable_in(Scene& scene) {
  auto workspace = open_scene_workspace(scene);
  return workspace ? undoable_ids(scene, *workspace) : std::vector<std::string>{};
}

// The kill moment of each child: given the phase ("apply" or "undo"), how long to let it run.
using KillDelay = std::function<std::chrono::microseconds(std::string_view phase)>;

inline CrashRoundReport run_round(uint64_t seed, const std::filesystem::path& dir, const KillDelay& kill_delay) {
  std::mt19937_64 rng(seed);
  Scene scene;
  scene.dir = dir;
  scene.photos = dir / "Photos";
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  if (!build_scene(scene, rng)) return scene.report;

  // Apply, killed.
  scene.report.killed += run_killed([&] { return apply_in_child(scene); }, kill_delay("apply"), scene);
  {
    auto workspace = open_scene_workspace(scene);
    if (!workspace) return scene.report;
    if (scene.report.killed > 0) scene.report.apply_killed = apply_phase(scene, *workspace);
    count_photos(scene, "after the killed apply");
    reconcile_all(scene, *workspace, "after the killed apply");
    check_journal(scene, *workspace, "after reconciliation");
    // The phone retries the same batch.
    put_session(scene, *workspace);
    auto replay = record_approval(*workspace, scene.folder_id, "phone", scene.batch);
    if (!replay) scene.problem("the replay was not recorded");
    count_photos(scene, "after the replay");
    check_journal(scene, *workspace, "after the replay");
  }

  // Undo everything applied, killed.
  const std::vector<std::string> to_undo = undoable_in(scene);
  const bool undo_killed = run_killed([&] { return undo_in_child(scene, to_undo); }, kill_delay("undo"), scene);
  scene.report.killed += undo_killed;
  {
    auto workspace = open_scene_workspace(scene);
    if (!workspace) return scene.report;
    if (undo_killed) scene.report.undo_killed = undo_phase(*workspace, to_undo);
    count_photos(scene, "after the killed undo");
    check_receipts(scene, *workspace, "after the killed undo");
    for (const std::string& id : to_undo) (void)undo_history_entry(*workspace, id, "undo-again-" + id);
    count_photos(scene, "after undoing again");
    check_receipts(scene, *workspace, "after undoing again");
  }
  return scene.report;
}

}  // namespace crash_detail

// One round with the given seed in the given (empty) folder. `max_delay` bounds the random
// moment of each kill.
inline CrashRoundReport run_crash_round(uint64_t seed, const std::filesystem::path& dir,
                                        std::chrono::microseconds max_delay) {
  std::mt19937_64 rng(seed ^ 0x6b696c6cULL);
  return crash_detail::run_round(seed, dir, [&](std::string_view) {
    return std::chrono::microseconds(rng() % (max_delay.count() + 1));
  });
}

// One round whose kill moments fall part-way through the work: the same scene (same seed) is
// first applied and undone unkilled under `dir`/"unkilled" to measure each child's length, and
// the round under `dir`/"killed" kills each child at a random moment between a tenth and nine
// tenths of it. Problems of the measuring run are reported too.
inline CrashRoundReport run_measured_crash_round(uint64_t seed, const std::filesystem::path& dir) {
  using namespace crash_detail;
  Scene measured;
  measured.dir = dir / "unkilled";
  measured.photos = measured.dir / "Photos";
  ::setenv("XDG_DATA_HOME", (measured.dir / "xdg").c_str(), 1);
  std::mt19937_64 scene_rng(seed);
  std::optional<std::chrono::microseconds> apply_length;
  std::optional<std::chrono::microseconds> undo_length;
  if (build_scene(measured, scene_rng)) {
    apply_length = run_timed([&] { return apply_in_child(measured); }, measured);
    const std::vector<std::string> to_undo = undoable_in(measured);
    undo_length = run_timed([&] { return undo_in_child(measured, to_undo); }, measured);
  }
  if (!apply_length || !undo_length) return measured.report;

  std::mt19937_64 rng(seed ^ 0x6b696c6cULL);
  return run_round(seed, dir / "killed", [&](std::string_view phase) {
    const auto length = phase == "apply" ? *apply_length : *undo_length;
    const double fraction = 0.1 + 0.8 * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    return std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(length.count()) * fraction));
  });
}

}  // namespace brisvale::app::test_support
