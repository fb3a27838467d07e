// Workspace figures on real files with full synchronous writes: storing 1,000 review changes one
// by one as the decision requests do (each its own folder-memory transaction, then the change in
// memory), and reopening a workspace whose folder memory grants 8 folders of 10,000 items each
// (open the data folder, list the grants, open, scan and load every folder with 1,000 stored
// decisions). Anchors, measured in the same run: 1,000 bare one-row commits on a connection with
// the same settings, and a plain listing with metadata of the same 80,000 files. Each figure is the
// median of five runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/records/review_records.h"
#include "app/review/session_loading.h"
#include "app/store/folder_memory_store.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/reviewed_revision.h"
#include "platform/temp_dir.h"
#include "bench_report.h"

namespace {

using namespace brisvale;
using Clock = std::chrono::steady_clock;

constexpr int kChanges = 1000;
constexpr int kFolders = 8;
constexpr int kItemsPerFolder = 10000;
constexpr int kDecisionsPerFolder = 1000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_workspace: %s\n", what.c_str());
  std::exit(1);
}

std::string decision_text(const std::string& folder_id, const std::string& image_id, uint64_t revision,
                          const std::string& image_revision = "v1-123456-1700000000000000000") {
  pairing::PendingDecision decision;
  decision.image = pairing::ImageRef{pairing::SourceRef{pairing::SourceKind::Computer, folder_id}, image_id};
  decision.revision = revision;
  decision.expected_image_revision = image_revision;
  decision.action = pairing::DecisionAction::Delete;
  std::string text;
  app::write_pending_decision(text, decision);
  return text;
}

app::SharedWorkspace open(const std::filesystem::path& data) {
  auto workspace = app::open_workspace(data, std::nullopt);
  if (!workspace) fail(app::display_workspace_error(workspace.error()));
  return *workspace;
}

// Milliseconds per stored change; each run stores changes of its own images.
double store_changes(app::DesktopWorkspace& workspace, const std::string& folder_id, int run) {
  const auto start = Clock::now();
  for (int k = 0; k < kChanges; ++k) {
    auto sessions = app::lock_workspace(workspace.sessions);
    if (!sessions) fail("sessions unavailable");
    app::ReviewSession& session = (**sessions)[folder_id];
    const std::string image_id = "image-" + std::to_string(run) + "-" + std::to_string(k);
    const uint64_t revision = session.revision + 1;
    app::ReviewSessionWrite change{folder_id, revision, app::ClearPending::No,
                                   {{image_id, decision_text(folder_id, image_id, revision)}}, {}};
    if (!app::save_review_session(workspace.folder_memory, change)) fail("a review change was not stored");
    session.decisions[image_id] = *app::parse_pending_decision(change.upserts.front().decision);
    session.revision = revision;
  }
  return ms_since(start) / kChanges;
}

// Milliseconds per bare one-row commit; each run inserts keys of its own.
double bare_commits(const std::filesystem::path& file, int run) {
  auto db = platform::Database::open(file.string(), platform::OpenMode::ReadWriteCreate);
  if (!db || !db->configure(5000) || !db->exec("CREATE TABLE IF NOT EXISTS t(k TEXT PRIMARY KEY, v TEXT)")) {
    fail("anchor database");
  }
  const std::string value = decision_text("0123456789abcdef0123456789abcdef", "image", 1);
  const auto start = Clock::now();
  for (int k = 0; k < kChanges; ++k) {
    auto transaction = db->begin_deferred();
    auto insert = db->prepare("INSERT INTO t VALUES(?1,?2)");
    if (!transaction || !insert || !insert->bind_all(std::to_string(run) + "-" + std::to_string(k), value) ||
        !insert->run() || !transaction->commit())
      fail("anchor insert");
  }
  return ms_since(start) / kChanges;
}

std::vector<std::filesystem::path> make_folders(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> folders;
  for (int f = 0; f < kFolders; ++f) {
    const auto dir = root / ("folder-" + std::to_string(f));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < kItemsPerFolder; ++i) {
      const std::string name = (dir / ("IMG_" + std::to_string(100000 + i) + ".jpg")).string();
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "x", 1) != 1) fail("cannot create " + name);
      ::close(fd);
    }
    folders.push_back(dir);
  }
  return folders;
}

// Grants the folders, opens each once to learn its item ids and stores decisions for some, each
// made on its photo as it is (its revision), so that a reopening keeps them.
void prepare_grants(app::DesktopWorkspace& workspace, const std::vector<std::filesystem::path>& folders) {
  for (size_t f = 0; f < folders.size(); ++f) {
    {
      auto db = app::lock_folder_memory(workspace.folder_memory);
      auto insert = (**db).prepare("INSERT INTO granted_folders(path,granted_at) VALUES(?1,?2)");
      if (!insert || !insert->bind_all(folders[f].string(), static_cast<int64_t>(f)) || !insert->run()) fail("grant");
    }
    auto opened = app::open_granted_folder(workspace, folders[f]);
    if (!opened) fail(app::display_review_error(opened.error()));
    const auto* scanned = std::get_if<app::ScannedFolder>(&*opened);
    if (scanned == nullptr) fail("a folder opened twice");
    const desktop::OpenFolder& folder = scanned->folder;
    app::ReviewSessionWrite change{folder.listing.id, 2, app::ClearPending::No, {}, {}};
    for (int i = 0; i < kDecisionsPerFolder; ++i) {
      const std::string& image_id = folder.listing.items[static_cast<size_t>(i)].id;
      const auto relative = folder.item_paths.find_path(folder.listing.items, image_id);
      if (!relative) fail("a listed photo has no path");
      const auto image_revision = desktop::reviewed_revision(folder.granted, *relative);
      if (!image_revision) fail("a photo's revision");
      change.upserts.push_back({image_id, decision_text(folder.listing.id, image_id, 2, *image_revision)});
    }
    auto listing = app::load_review_session(workspace, std::move(*opened));
    if (!listing) fail(app::display_review_error(listing.error()));
    if (!app::save_review_session(workspace.folder_memory, change)) fail("decisions");
  }
}

double reopen(const std::filesystem::path& data, size_t& decisions) {
  const auto start = Clock::now();
  app::SharedWorkspace workspace = open(data);
  auto granted = app::list_granted_folders(workspace->folder_memory);
  if (!granted) fail(app::display_folder_memory_error(granted.error()));
  for (const auto& path : *granted) {
    auto opened = app::open_granted_folder(*workspace, path);
    if (!opened) fail(app::display_review_error(opened.error()));
    auto listing = app::load_review_session(*workspace, std::move(*opened));
    if (!listing) fail(app::display_review_error(listing.error()));
  }
  const double elapsed = ms_since(start);
  auto sessions = app::lock_workspace(workspace->sessions);
  decisions = 0;
  for (const auto& [id, session] : **sessions) decisions += session.decisions.size();
  // Leave without waiting for the playback reaper, as the product does.
  std::fflush(stdout);
  return elapsed;
}

double plain_listing(const std::vector<std::filesystem::path>& folders, size_t& entries) {
  const auto start = Clock::now();
  entries = 0;
  for (const auto& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) fail("opendir");
    while (dirent* entry = ::readdir(dir)) {
      struct stat st;
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ++entries;
    }
    ::closedir(dir);
  }
  return ms_since(start);
}

}  // namespace

// Five runs of `once`, which gives one figure in milliseconds and ends the program on failure.
template <typename F>
std::expected<bench::Spread, std::string> five_runs(F&& once) {
  int run = 0;
  return bench::sample_runs(5, [&]() -> std::expected<double, std::string> { return once(run++); });
}

int main() {
  auto temp = platform::TempDir::create("bench-workspace-");
  if (!temp) fail("temporary folder");
  const auto data = temp->path() / "data";
  bench::Report report("bench_workspace");

  const double load = bench::load_average();
  std::expected<bench::Spread, std::string> stored = std::unexpected(std::string("not run"));
  {
    app::SharedWorkspace workspace = open(data);
    stored = five_runs([&](int run) { return store_changes(*workspace, "0123456789abcdef0123456789abcdef", run); });
  }
  const auto anchor_commits = five_runs([&](int run) { return bare_commits(temp->path() / "anchor.sqlite3", run); });
  report.add({"one review change stored (1,000 in a row) vs a bare one-row commit", "ms", bench::Better::Lower, stored,
              anchor_commits, 1.2, load});

  const auto folders = make_folders(temp->path() / "photos");
  // Photos taken some time before they are opened: an opening that tells the drive by the photos
  // records their keys only for files written more than two seconds back.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  {
    app::SharedWorkspace workspace = open(data);
    prepare_grants(*workspace, folders);
  }
  size_t decisions = 0;
  size_t entries = 0;
  const double reopen_load = bench::load_average();
  const auto reopened = five_runs([&](int) { return reopen(data, decisions); });
  const auto listed = five_runs([&](int) { return plain_listing(folders, entries); });
  std::printf("reopen: %d folders of %d items, %zu stored decisions; the anchor lists %zu files with metadata\n",
              kFolders, kItemsPerFolder, decisions, entries);
  report.add({"workspace reopen, 8 x 10,000 vs a plain listing", "ms", bench::Better::Lower, reopened, listed,
              std::nullopt, reopen_load});
  return report.exit_code();
}
