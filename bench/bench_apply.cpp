// Wall time per operation of applying one batch of 200 photos of 4 MiB (half to Trash, half
// into a subfolder) through record_approval, next to its floor measured in the same run on a
// second, identical set of photos: the durable work every change needs, done as bare calls. Per
// photo that is three reads and hashes (review check, check right before the change, check after
// it), the three journal commits (record, claim, complete), the two one-row history commits (the
// row written with the intent, its completion), one no-replace rename with its directory flushes
// and, for a photo going to the Trash, its ".trashinfo" record written durably before the move;
// one approval commit per batch. Each figure is the median of five runs, each on photos of its
// own. Goal: the apply at most 1.3 times the floor.
//
// BRISVALE_BENCH_SMALL=1 runs 20 photos of 1 MiB, to check that the program runs.
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/apply/approval.h"
#include "app/names/approval_payload.h"
#include "app/store/history_store.h"
#include "app/store/statements.h"
#include "app/workspace/open_folders.h"
#include "desktop/browser/scan.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal.h"
#include "desktop/journal/journal_schema.h"
#include "desktop/registry/registry.h"
#include "platform/dir_fs.h"
#include "platform/temp_dir.h"
#include "platform/trash_info.h"
#include "bench_report.h"

namespace {

namespace fs = std::filesystem;
using brisvale::bench::Clock;
using brisvale::bench::seconds_since;
using namespace brisvale;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_apply: %s failed\n", what);
  std::exit(1);
}


std::vector<std::string> write_photos(const fs::path& dir, int count, size_t size) {
  fs::create_directories(dir / "Sorted");
  std::vector<std::string> names;
  std::string bytes(size, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < count; ++i) {
    for (size_t j = 0; j < size; j += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      bytes[j] = static_cast<char>(state);
      bytes[j + 1] = static_cast<char>(i);
    }
    names.push_back("IMG_" + std::to_string(10000 + i) + ".jpg");
    std::ofstream(dir / names.back(), std::ios::binary) << bytes;
  }
  for (const auto& name : names) (void)desktop::hash_file_stable(*desktop::open_authorized_folder(dir), name);
  return names;
}

// The two history commits of one change, as bare one-row statements in their own transactions.
void floor_history_row(platform::Database& history, const std::string& id) {
  if (!app::run_statement(history,
                          "INSERT INTO history_v1(journal_id,operation_id,root,filename,kind,destination,batch_id,"
                          "origin,created_at,completed_at) VALUES(?1,?1,'root',?1,'trash',NULL,'batch','desktop',1,NULL)",
                          id)) {
    fail("floor history row");
  }
}

void floor_history_completion(platform::Database& history, const std::string& id) {
  if (!app::run_statement(history, "UPDATE history_v1 SET completed_at=2 WHERE journal_id=?1", id)) {
    fail("floor history completion");
  }
}

double floor_seconds(const fs::path& dir, const std::vector<std::string>& names, const fs::path& trash) {
  auto folder = desktop::open_authorized_folder(dir);
  auto sorted = desktop::open_subfolder(*folder, "Sorted");
  fs::create_directories(trash / "files");
  fs::create_directories(trash / "info");
  auto trash_files = desktop::open_authorized_folder(trash / "files");
  auto trash_info = platform::open_path(trash / "info", O_RDONLY | O_DIRECTORY);
  auto journal = desktop::open_operation_journal(dir.parent_path() / "floor-operations.sqlite3");
  auto history = app::open_history_store(dir.parent_path() / "floor-history.sqlite3");
  if (!folder || !sorted || !trash_files || !trash_info || !journal || !history) fail("floor setup");
  const auto start = Clock::now();
  std::vector<desktop::ApprovalKey> keys;
  for (const auto& name : names) {
    if (!desktop::hash_file_stable(*folder, name)) fail("floor hash");
    auto entry = desktop::record_intent(*journal, "floor:" + name, "intent of " + name);
    if (!entry) fail("floor record");
    keys.push_back(desktop::approval_key(*entry));
    floor_history_row(*history, entry->id);
  }
  if (!desktop::approve_batch(*journal, keys)) fail("floor approval");
  for (size_t i = 0; i < names.size(); ++i) {
    auto claimed = desktop::claim_operation(*journal, keys[i].id);
    if (!claimed) fail("floor claim");
    if (!desktop::hash_file_stable(*folder, names[i])) fail("floor hash");
    const bool to_trash = i % 2 == 0;
    if (to_trash && !platform::write_trash_info(trash_info->get(), names[i],
                                                platform::format_trash_info((dir / names[i]).native(),
                                                                            platform::local_time_now()))) {
      fail("floor trash record");
    }
    const auto& target = to_trash ? *trash_files : *sorted;
    if (!platform::rename_no_replace(folder->dir->get(), names[i], target.dir->get(), names[i])) fail("floor rename");
    if (!desktop::hash_file_stable(target, names[i])) fail("floor hash");
    if (!desktop::complete_operation(*journal, std::get<desktop::OperationClaim>(*claimed), "outcome")) {
      fail("floor completion");
    }
    floor_history_completion(*history, keys[i].id);
  }
  return seconds_since(start);
}

double apply_seconds(const fs::path& dir, const std::vector<std::string>& names, const fs::path& data) {
  auto opened = app::open_workspace(data, std::nullopt);
  if (!opened) fail("workspace");
  app::DesktopWorkspace& workspace = **opened;
  std::string folder_id;
  std::map<std::string, std::string> ids;
  {
    auto browser = workspace.browser.lock();
    auto prepared = desktop::prepare_open_folder(**browser, dir);
    auto scanned = desktop::scan_folder(std::move(std::get<desktop::ScanSeed>(*prepared)));
    auto listing = desktop::insert_folder(**browser, std::move(*scanned));
    if (!listing) fail("folder");
    folder_id = listing->id;
    for (const auto& item : listing->items) ids[item.name] = item.id;
  }
  auto folder = app::find_open_folder(workspace, folder_id);
  pairing::ApplyBatch batch;
  batch.id = "bench-batch";
  batch.session_id = app::review_session_id(folder_id);
  batch.source = {pairing::SourceKind::Computer, folder_id};
  batch.expected_session_revision = 2;
  batch.confirmed_at = "2024-05-01T10:00:00Z";
  app::ReviewSession session;
  session.revision = 2;
  for (size_t i = 0; i < names.size(); ++i) {
    pairing::PendingDecision decision;
    decision.image = {batch.source, ids[names[i]]};
    decision.revision = 1;
    decision.expected_image_revision = desktop::fingerprint_hash_hex(*desktop::hash_file_stable(*folder, names[i]));
    decision.action = i % 2 == 0 ? pairing::DecisionAction::Delete : pairing::DecisionAction::Keep;
    if (i % 2 == 1) decision.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, "Sorted"};
    session.decisions[decision.image.id] = decision;
    batch.operations.push_back({"op-" + std::to_string(i), decision});
  }
  (**workspace.sessions.lock())[folder_id] = session;
  const auto start = Clock::now();
  auto outcomes = app::record_approval(workspace, folder_id, "desktop", batch);
  const double seconds = seconds_since(start);
  if (!outcomes) fail("record_approval");
  for (const auto& outcome : *outcomes) {
    if (!std::holds_alternative<app::AppliedOutcome>(outcome)) fail("an operation");
  }
  return seconds;
}

}  // namespace

int main() {
  const bool small = std::getenv("BRISVALE_BENCH_SMALL") != nullptr;
  const int count = small ? 20 : 200;
  const size_t size = (small ? 1 : 4) * 1024 * 1024;
  auto temp = platform::TempDir::create("brisvale-bench-apply-");
  if (!temp) fail("temporary folder");
  const fs::path root = temp->path();
  ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  bench::Report report("bench_apply");

  // Each run has photo sets, a journal and a workspace of its own, removed after it.
  std::vector<double> floors;
  std::vector<double> applies;
  for (int run = 0; run < bench::kMinRuns; ++run) {
    const fs::path dir = root / ("run-" + std::to_string(run));
    const auto floor_names = write_photos(dir / "floor", count, size);
    const auto apply_names = write_photos(dir / "Photos", count, size);
    floors.push_back(floor_seconds(dir / "floor", floor_names, dir / "floor-trash") * 1e3 / count);
    applies.push_back(apply_seconds(dir / "Photos", apply_names, dir / "data") * 1e3 / count);
    fs::remove_all(dir);
  }
  std::printf("apply of %d photos of %zu MiB per run; floor per photo: 3 hashes, 3 journal and 2 history commits, "
              "1 rename with flushes, a durable Trash record for each photo to Trash; 1 approval\n",
              count, size >> 20);
  report.add({"apply, per operation, vs its floor", "ms", bench::Better::Lower, bench::spread_of(applies),
              bench::spread_of(floors), 1.3});
  return report.exit_code();
}
