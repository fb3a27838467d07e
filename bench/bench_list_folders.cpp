// The window's folder listing reply: 8 open folders of 100,000 photos each, the most the window
// can hold open, listed by the list_folders command body over a real workspace in a temporary
// data folder. The reply goes to the page in one piece, so its size and the time to build it
// (copying the listings out of the registry, collecting the views and writing the compact text)
// are what the window waits for. The anchor, measured in the same run: boost::json::serialize of
// a boost::json::array built beforehand holding the same folders and items. The copy out of the
// registry is also timed alone, to show how much of the reply's time it takes. Each figure is
// the median of seven runs.
//
// BRISVALE_BENCH_SMALL=1 lists 8 folders of 2,000 photos, to check that the program runs;
// BRISVALE_LIST_FOLDERS_ITEMS=N sets the photos per folder (at most 100,000).
#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/records/command_records.h"
#include "app/shell/commands/command_bodies.h"
#include "app/shell/startup/app_state.h"
#include "app/workspace/workspace.h"
#include "desktop/browser/scan.h"
#include "desktop/registry/registry.h"
#include "platform/temp_dir.h"
#include "bench_report.h"

namespace {

using namespace brisvale;
using bench::Clock;

constexpr int kRuns = 7;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_list_folders: %s\n", what.c_str());
  std::exit(1);
}

int items_per_folder() {
  if (const char* text = std::getenv("BRISVALE_LIST_FOLDERS_ITEMS")) {
    const long count = std::strtol(text, nullptr, 10);
    if (count < 1 || static_cast<uint64_t>(count) > desktop::kScanMaxItems) fail("BRISVALE_LIST_FOLDERS_ITEMS out of range");
    return static_cast<int>(count);
  }
  return std::getenv("BRISVALE_BENCH_SMALL") != nullptr ? 2000 : static_cast<int>(desktop::kScanMaxItems);
}

// Empty photo files: the listing reads names and metadata only.
std::vector<std::filesystem::path> make_folders(const std::filesystem::path& root, int items) {
  std::vector<std::filesystem::path> folders;
  for (size_t f = 0; f < desktop::kMaxOpenFolders; ++f) {
    const auto dir = root / ("Photos " + std::to_string(2017 + f));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < items; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%06d.jpg", i + 1);
      const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) fail("cannot create " + (dir / name).string());
      ::close(fd);
    }
    folders.push_back(dir);
  }
  return folders;
}

// The same folders and items as a Boost.JSON tree, members in the reply's order.
boost::json::array boost_tree(app::DesktopWorkspace& workspace) {
  auto listings = app::list_open_folders(workspace);
  if (!listings) fail(app::display_folder_error(listings.error()));
  boost::json::array folders;
  for (auto& listing : *listings) {
    const app::FolderView view = app::collect_folder_views(std::move(listing));
    boost::json::array images;
    images.reserve(view.images.size());
    for (const auto& image : view.images) images.push_back(boost::json::object{{"id", image.id}, {"filename", image.filename}});
    folders.push_back(boost::json::object{{"id", view.id},
                                          {"name", view.name},
                                          {"images", std::move(images)},
                                          {"skipped", view.skipped},
                                          {"truncated", view.truncated}});
  }
  return folders;
}

}  // namespace

int main() {
  const int items = items_per_folder();
  auto temp = platform::TempDir::create("brisvale-bench-list-folders-");
  if (!temp) fail("cannot create the temporary folder");
  const auto folders = make_folders(temp->path() / "photos", items);

  auto workspace = app::open_workspace(temp->path() / "data", std::nullopt);
  if (!workspace) fail(app::display_workspace_error(workspace.error()));
  for (const auto& folder : folders) {
    auto listing = app::grant_folder(**workspace, folder);
    if (!listing) fail(app::display_folder_error(listing.error()));
    if (listing->items.size() != static_cast<size_t>(items)) fail("the scan listed the wrong number of photos");
  }

  // The pairing half stays empty: listing the folders never reaches it.
  auto state = std::make_shared<app::AppState>();
  state->workspace = *workspace;
  app::CommandInput input;
  input.name = "list_folders";
  input.state = state;

  std::string reply;
  size_t sink = 0;
  const auto build_reply = [&] {
    const auto start = Clock::now();
    auto outcome = app::list_folders_job(input);
    const double seconds = bench::seconds_since(start);
    if (!outcome) fail(outcome.error());
    reply = std::move(*outcome);
    sink += reply.size();
    return seconds;
  };

  // The part of the reply's time that only copies the listings out of the registry.
  const auto copy_listings = [&] {
    const auto start = Clock::now();
    auto listings = app::list_open_folders(**workspace);
    const double seconds = bench::seconds_since(start);
    if (!listings) fail(app::display_folder_error(listings.error()));
    sink += listings->size();
    return seconds;
  };

  const boost::json::array tree = boost_tree(**workspace);
  std::string anchor_text;
  const auto serialize_tree = [&] {
    const auto start = Clock::now();
    anchor_text = boost::json::serialize(tree);
    const double seconds = bench::seconds_since(start);
    sink += anchor_text.size();
    return seconds;
  };

  build_reply();  // warms the allocator and the caches
  serialize_tree();
  const auto series = [](const auto& once) {
    return brisvale::bench::sample_runs(kRuns, [&]() -> std::expected<double, std::string> { return once() * 1e3; });
  };
  const double load = bench::load_average();
  const auto ours = series(build_reply);
  const auto copying = series(copy_listings);
  const auto anchor = series(serialize_tree);
  if (boost::json::parse(reply) != boost::json::value(tree)) fail("the reply does not hold the same data as the anchor");

  std::printf("list_folders, %zu folders of %d photos; reply %zu bytes, anchor text %zu bytes; of the reply's time, "
              "list_open_folders (the copy) takes %.2f ms (median)\n",
              folders.size(), items, reply.size(), anchor_text.size(), copying->median);
  bench::Report report("bench_list_folders");
  report.add({"window folder list, 8 x " + std::to_string(items) + " vs Boost.JSON serialize", "ms",
              bench::Better::Lower, ours, anchor, 2.0, load});
  return sink == 0 ? 1 : report.exit_code();
}
