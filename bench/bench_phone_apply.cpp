// A phone's apply_batch of 800 photos (each moved to the Trash, journalled and verified) sent
// over TLS: its wall time, and meanwhile the latency of other control requests from a second
// phone thread (resume and batch_status, which never wait for the workspace lock, and a
// set_decision, which waits for it at most 2 s and is then answered "unavailable"). The
// reference is that bound: every request is answered, none waits much beyond 2 s.
// BRISVALE_BENCH_QUICK=1 applies 50 photos.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/records/review_records.h"
#include "desktop/test_support/image_fixtures.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/record_write.h"
#include "phone_bench.h"
#include "platform/temp_dir.h"
#include "bench_report.h"

namespace {

using namespace brisvale;
namespace fx = desktop::test_support;

struct Latencies {
  std::string kind;
  std::vector<double> seconds;
  int unavailable = 0;
};

void report(const Latencies& l) {
  if (l.seconds.empty()) {
    std::printf("  %-13s no request finished while the batch ran\n", l.kind.c_str());
    return;
  }
  std::vector<double> sorted = l.seconds;
  std::sort(sorted.begin(), sorted.end());
  std::printf("  %-13s %zu requests, p50 %.3f s, max %.3f s, %d answered unavailable\n", l.kind.c_str(),
              sorted.size(), sorted[sorted.size() / 2], sorted.back(), l.unavailable);
}

}  // namespace

int main() {
  bench::apply_program_allocator_settings();
  const bool quick = std::getenv("BRISVALE_BENCH_QUICK") != nullptr;
  // A request body holds at most 262,144 bytes; at about 290 bytes an operation, 800 photos fit
  // in one batch with room to spare (1,000 do not, and are refused before they are read).
  const int count = quick ? 50 : 800;
  auto dir = platform::TempDir::create("bench-phone-apply-");
  if (!dir) return 1;
  const auto photos = dir->path() / "Photos";
  // One photo more than the batch: the second phone decides on it while the batch applies.
  if (auto written = bench::write_camera_photos(photos, fx::encode_jpeg(fx::quadrants(320, 240)), count + 1); !written) {
    std::fprintf(stderr, "the photos could not be written: %s\n", written.error().c_str());
    return 1;
  }

  bench::PhoneBench phone;
  if (!phone.start(dir->path(), photos)) return 1;
  // The review happens beforehand, through the host itself: only the apply is measured.
  app::WorkspaceHost host(phone.workspace());
  std::vector<pairing::ListedImage> images;
  for (uint64_t cursor = 0; cursor <= static_cast<uint64_t>(count); cursor += 100) {
    const std::string text = std::to_string(cursor);
    auto page = host.load_image_page(phone.folder_id(), phone.session_id(), text, 100, std::nullopt, 0);
    if (!page) return 1;
    images.insert(images.end(), page->images.begin(), page->images.end());
  }
  pairing::ApplyBatch batch;
  batch.id = "bench-batch";
  batch.session_id = phone.session_id();
  batch.source = {pairing::SourceKind::Computer, phone.folder_id()};
  batch.confirmed_at = "2026-01-01T00:00:00Z";
  for (int i = 0; i < count; ++i) {
    pairing::PendingDecision decision{images[i].image, 1, images[i].revision, pairing::DecisionAction::Delete, {}};
    const auto saved = host.handle_session_request("bench", phone.folder_id(),
                                                   pairing::body::SetDecision{phone.session_id(), decision});
    if (!std::holds_alternative<pairing::session_reply::Message>(saved)) return 1;
    batch.operations.push_back({"op-" + std::to_string(i), decision});
  }
  batch.expected_session_revision = static_cast<uint64_t>(count) + 1;
  const std::string batch_text = pairing::compact_text(batch);
  const pairing::PendingDecision spare{images[count].image, 1, images[count].revision, pairing::DecisionAction::Skip, {}};

  std::atomic<bool> applying{true};
  std::vector<Latencies> others{{"resume", {}, 0}, {"batch_status", {}, 0}, {"set_decision", {}, 0}};
  std::thread second_phone([&] {
    const std::string members[] = {
        "\"type\":\"resume\",\"sessionId\":\"" + phone.session_id() + "\",\"knownRevision\":1",
        "\"type\":\"batch_status\",\"batch\":" + batch_text,
        "\"type\":\"set_decision\",\"sessionId\":\"" + phone.session_id() +
            "\",\"decision\":" + pairing::compact_text(spare),
    };
    for (size_t n = 0; applying.load(); ++n) {
      const size_t k = n % 3;
      const auto answer = phone.control(members[k], "other-" + std::to_string(k));
      if (!applying.load()) break;
      others[k].seconds.push_back(answer.seconds);
      others[k].unavailable += answer.body.find("\"code\":\"unavailable\"") != std::string::npos;
    }
  });
  const auto applied = phone.control("\"type\":\"apply_batch\",\"batch\":" + batch_text, "apply");
  applying.store(false);
  second_phone.join();
  if (applied.body.find("\"type\":\"batch_result\"") == std::string::npos) {
    std::fprintf(stderr, "apply_batch failed: %s\n", applied.body.substr(0, 400).c_str());
    return 1;
  }
  std::printf("phone apply_batch of %d photos to the Trash over TLS: %.3f s wall\n", count, applied.seconds);
  std::printf("other control requests while it ran (reference: the workspace-lock wait is bounded at 2 s):\n");
  for (const auto& l : others) report(l);
  // One batch over a fresh workspace: a single run with no anchor, reported as it is.
  bench::Report summary("bench_phone_apply");
  summary.add({"phone apply_batch, " + std::to_string(count) + " photos to the Trash", "s", bench::Better::Lower,
               bench::Spread{applied.seconds, applied.seconds, applied.seconds, 1}, std::nullopt, std::nullopt});
  return summary.exit_code();
}
