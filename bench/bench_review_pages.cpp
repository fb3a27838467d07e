// A large review, in process (no TLS, no HTTP): folders of 10,000 and 50,000 small photos, a
// pending decision on every one (keep, skip, delete, and moves into two subfolders), as a phone
// pages through it and as the Review screen polls it.
//   - list_decisions at limit 100, the host's reply written as its text: the last page against
//     the first (goal at most 1.2x), and a whole pass against a whole pass of list_images over
//     the same folder, probed and written (goal at most 1.0x). The whole pass at 50,000 beside the
//     one at 10,000 shows its growth (linear is 5x).
//   - session_overview, the window's whole command, against Boost.JSON serialising the same reply
//     from a value parsed beforehand (goal at most 3x, and at most 150 ms).
// Each figure is the median of at least five runs, taking turns with its anchor's in the same run.
// BRISVALE_BENCH_QUICK=1 uses 1,000 and 5,000 photos.
#include <boost/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/host/workspace_host.h"
#include "app/shell/commands/command_bodies.h"
#include "app/shell/startup/app_state.h"
#include "app/workspace/workspace.h"
#include "desktop/test_support/image_fixtures.h"
#include "pairing/protocol/error_reply.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/reply_encoders.h"
#include "platform/temp_dir.h"
#include "bench_report.h"

namespace {

using namespace brisvale;
namespace fs = std::filesystem;
namespace fx = desktop::test_support;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLimit = 100;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_review_pages: %s\n", what.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `count` small JPEGs, each with bytes of its own after the image, and the two destinations.
void write_folder(const fs::path& folder, int count) {
  fs::create_directories(folder / "Trip");
  fs::create_directories(folder / "Été 2024");
  const fx::Bytes jpeg = fx::encode_jpeg(fx::make_pixels(16, 12, [](uint32_t x, uint32_t y) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 20), 90};
  }));
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%06d.jpg", i);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    out.write(name, 16);
    if (!out) fail((folder / name).string() + " could not be written");
  }
}

struct Folder {
  std::string id;
  size_t items = 0;
  uint64_t revision = 0;
};

// Grants the folder and puts a pending decision on every item, as one stored change would.
Folder review_everything(app::DesktopWorkspace& workspace, const fs::path& path) {
  auto listing = app::grant_folder(workspace, path);
  if (!listing) fail("the folder could not be granted: " + app::display_folder_error(listing.error()));
  Folder folder{listing->id, listing->items.size(), 0};
  auto sessions = app::lock_workspace(workspace.sessions);
  if (!sessions) fail("sessions unavailable");
  app::ReviewSession& session = (**sessions)[folder.id];
  session.revision += 1;
  uint64_t n = 0;
  for (const desktop::MediaItem& item : listing->items) {
    pairing::PendingDecision decision;
    decision.image = pairing::ImageRef{pairing::SourceRef{pairing::SourceKind::Computer, folder.id}, item.id};
    decision.revision = 1;
    decision.expected_image_revision = "v1-" + std::to_string(700 + n % 300) + "-1700000000000000000";
    switch (n++ % 5) {
      case 0: decision.action = pairing::DecisionAction::Keep; break;
      case 1: decision.action = pairing::DecisionAction::Skip; break;
      case 2: decision.action = pairing::DecisionAction::Delete; break;
      case 3:
        decision.action = pairing::DecisionAction::Keep;
        decision.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, "Trip"};
        break;
      default:
        decision.action = pairing::DecisionAction::Keep;
        decision.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, "x-c3a974c3a92032303234"};
    }
    session.decisions.insert_or_assign(item.id, std::move(decision));
  }
  folder.revision = session.revision;
  return folder;
}

// One list_decisions page as the phone gets it: the host's reply, enveloped and written.
std::optional<std::string> decisions_page(app::WorkspaceHost& host, const Folder& folder,
                                          const std::optional<std::string>& cursor, size_t& bytes) {
  const pairing::ClientBody body =
      pairing::body::ListDecisions{"session-" + folder.id, folder.revision, cursor, kLimit};
  auto reply = host.handle_session_request("bench-device", folder.id, body);
  auto* message = std::get_if<pairing::session_reply::Message>(&reply);
  if (message == nullptr || message->value.as_object() == nullptr) fail("list_decisions was not answered");
  pairing::JsonObject& object = *message->value.as_object();
  const pairing::JsonValue* next = object.find("nextCursor");
  std::optional<std::string> next_cursor;
  if (next != nullptr && next->as_string() != nullptr) next_cursor = *next->as_string();
  auto text = pairing::write_json(pairing::JsonValue(pairing::wrap_envelope(std::move(object), "bench")));
  if (!text) fail("the decisions reply could not be written");
  bytes += text->size();
  return next_cursor;
}

// One list_images page as the phone gets it: the host's page, probed and written.
std::optional<std::string> images_page(app::WorkspaceHost& host, const Folder& folder,
                                       const std::optional<std::string>& cursor, size_t& bytes) {
  auto page = host.load_image_page(folder.id, "session-" + folder.id,
                                   cursor ? std::optional<std::string_view>(*cursor) : std::nullopt, kLimit,
                                   std::nullopt, 0);
  if (!page) fail("list_images was not answered");
  auto text = pairing::write_images_reply("bench", "session-" + folder.id, folder.id, *page, kLimit);
  if (!text) fail("the images reply could not be written");
  bytes += text->size();
  return page->next_cursor;
}

// Milliseconds for every page from the first to the one without a next cursor.
template <typename Page>
double whole_pass(app::WorkspaceHost& host, const Folder& folder, Page page, size_t& pages) {
  size_t bytes = 0;
  pages = 0;
  const auto start = Clock::now();
  std::optional<std::string> cursor;
  do {
    cursor = page(host, folder, cursor, bytes);
    ++pages;
  } while (cursor);
  return ms_since(start);
}

// Milliseconds for one list_decisions page at `cursor`, the best of 20 asked in a row.
double one_page(app::WorkspaceHost& host, const Folder& folder, uint64_t cursor) {
  double best = 1e300;
  for (int i = 0; i < 20; ++i) {
    size_t bytes = 0;
    const auto start = Clock::now();
    decisions_page(host, folder, cursor == 0 ? std::nullopt : std::optional<std::string>(std::to_string(cursor)),
                   bytes);
    best = std::min(best, ms_since(start));
  }
  return best;
}

// At least five runs of each of two measurements, taking turns, so that both meet the same
// conditions on a machine whose load changes, and neither finds its data in the caches just
// because it ran a moment before.
template <typename A, typename B>
std::pair<bench::Spread, bench::Spread> taking_turns(A&& first, B&& second) {
  std::vector<double> firsts;
  std::vector<double> seconds;
  for (int run = 0; run < bench::kMinRuns; ++run) {
    firsts.push_back(first());
    seconds.push_back(second());
  }
  return {bench::spread_of(std::move(firsts)), bench::spread_of(std::move(seconds))};
}

std::string thousands(size_t n) {
  return n >= 1000 ? std::to_string(n / 1000) + "," + std::to_string(1000 + n % 1000).substr(1) : std::to_string(n);
}

}  // namespace

int main() {
  bench::apply_program_allocator_settings();
  const bool quick = std::getenv("BRISVALE_BENCH_QUICK") != nullptr;
  const int small_count = quick ? 1000 : 10000;
  const int large_count = quick ? 5000 : 50000;
  auto temp = platform::TempDir::create("bench-review-pages-");
  if (!temp) fail("temporary folder");
  write_folder(temp->path() / "small", small_count);
  write_folder(temp->path() / "large", large_count);
  auto workspace = app::open_workspace(temp->path() / "data", std::nullopt);
  if (!workspace) fail(app::display_workspace_error(workspace.error()));
  const Folder small = review_everything(**workspace, temp->path() / "small");
  const Folder large = review_everything(**workspace, temp->path() / "large");
  app::WorkspaceHost host(*workspace);
  bench::Report report("bench_review_pages");
  const std::string at = " at " + thousands(large.items);

  // The pages of list_images probe files; one pass first, so that every pass finds them as warm.
  size_t pages = 0;
  whole_pass(host, large, images_page, pages);

  const uint64_t last = (large.items - 1) / kLimit * kLimit;
  double load = bench::load_average();
  const auto [last_page, first_page] =
      taking_turns([&] { return one_page(host, large, last); }, [&] { return one_page(host, large, 0); });
  report.add({"list_decisions, last page vs first page" + at, "ms", bench::Better::Lower, last_page, first_page, 1.2,
              load});

  load = bench::load_average();
  size_t decision_pages = 0;
  size_t image_pages = 0;
  const auto [decisions_pass, images_pass] =
      taking_turns([&] { return whole_pass(host, large, decisions_page, decision_pages); },
                   [&] { return whole_pass(host, large, images_page, image_pages); });
  if (decision_pages != image_pages) fail("the passes differ in their number of pages");
  report.add({"list_decisions whole pass vs list_images whole pass" + at, "ms", bench::Better::Lower, decisions_pass,
              images_pass, 1.0, load});

  load = bench::load_average();
  const auto [large_pass, small_pass] =
      taking_turns([&] { return whole_pass(host, large, decisions_page, pages); },
                   [&] { return whole_pass(host, small, decisions_page, pages); });
  report.add({"list_decisions whole pass" + at + " vs at " + thousands(small.items) + " (linear 5x)", "ms",
              bench::Better::Lower, large_pass, small_pass, std::nullopt, load});

  // The window's command as the dispatcher runs it, on a pool thread of its own here.
  auto state = std::make_shared<app::AppState>(app::AppState{*workspace, nullptr});
  const auto overview_text = [&] {
    app::CommandInput input{"session_overview", {std::string(large.id)}, state, nullptr};
    auto outcome = app::session_overview_job(input);
    if (!outcome) fail("session_overview failed: " + outcome.error());
    return std::move(*outcome);
  };
  const std::string reply = overview_text();
  boost::system::error_code parse_error;
  const boost::json::value parsed = boost::json::parse(reply, parse_error);
  if (parse_error) fail("the session_overview reply is not JSON");
  std::printf("session_overview%s pending: a reply of %zu bytes\n", at.c_str(), reply.size());

  load = bench::load_average();
  const auto [overview, serialised] = taking_turns(
      [&] {
        const auto start = Clock::now();
        const std::string text = overview_text();
        const double elapsed = ms_since(start);
        if (text.size() != reply.size()) fail("the session_overview reply changed between runs");
        return elapsed;
      },
      [&] {
        const auto start = Clock::now();
        const std::string text = boost::json::serialize(parsed);
        const double elapsed = ms_since(start);
        if (text.size() < reply.size() / 2) fail("Boost.JSON wrote less than half the reply");
        return elapsed;
      });
  report.add({"session_overview" + at + " pending vs Boost.JSON serialize", "ms", bench::Better::Lower, overview,
              serialised, 3.0, load});
  report.add({"session_overview" + at + " pending", "ms", bench::Better::Lower, overview, std::nullopt, 150.0, load});
  return report.exit_code();
}
