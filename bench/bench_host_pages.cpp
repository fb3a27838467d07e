// A cold list_images page of 100 photos of 12 MP each, asked over TLS from a paired phone (the
// first request to a freshly opened workspace: every photo's header is probed and its whole file
// hashed for its revision), next to multi-threaded b3sum hashing the same files in the same run.
// The goal is at most 1.3 times b3sum's time. Both read the files from the page cache: nothing
// here drops the machine's caches. Each figure is the median of five runs, each over a workspace
// of its own. BRISVALE_BENCH_QUICK=1 uses 8 photos of 1 MP.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/test_support/image_fixtures.h"
#include "phone_bench.h"
#include "platform/temp_dir.h"
#include "platform/try.h"
#include "bench_report.h"

namespace {

using namespace brisvale;
namespace fx = desktop::test_support;

}  // namespace

int main() {
  bench::apply_program_allocator_settings();
  const bool quick = std::getenv("BRISVALE_BENCH_QUICK") != nullptr;
  const int count = quick ? 8 : 100;
  const uint32_t width = quick ? 1200 : 4000;
  const uint32_t height = quick ? 900 : 3000;
  auto dir = platform::TempDir::create("bench-host-pages-");
  if (!dir) return 1;
  const auto photos = dir->path() / "Photos";
  // Noise gives files of a camera's size (several MB at 12 MP) rather than a few kB of flat colour.
  uint32_t seed = 1;
  const fx::Bytes jpeg = fx::encode_jpeg(fx::make_pixels(width, height, [&](uint32_t x, uint32_t y) {
    seed = seed * 1664525u + 1013904223u;
    return std::array<uint8_t, 3>{static_cast<uint8_t>(x ^ (seed >> 24)), static_cast<uint8_t>(y + (seed >> 16)),
                                  static_cast<uint8_t>(seed >> 8)};
  }), 90);
  const auto written = bench::write_camera_photos(photos, jpeg, count);
  if (!written) {
    std::fprintf(stderr, "the photos could not be written: %s\n", written.error().c_str());
    return 1;
  }
  std::vector<std::string> files{"b3sum"};
  for (const auto& path : *written) files.push_back(path.string());

  // Every run asks a freshly opened workspace of its own, so that every page is cold.
  bench::Report report("bench_host_pages");
  const double load = report.start_load();
  int run = 0;
  const auto ours = bench::sample_runs(5, [&]() -> std::expected<double, std::string> {
    const auto data = dir->path() / ("run-" + std::to_string(run++));
    bench::PhoneBench phone;
    if (!phone.start(data, photos)) return std::unexpected(std::string("the phone could not pair"));
    const auto answer = phone.control("\"type\":\"list_images\",\"sessionId\":\"" + phone.session_id() +
                                      "\",\"cursor\":null,\"limit\":" + std::to_string(count));
    if (answer.seconds < 0 || answer.body.find("\"type\":\"images\"") == std::string::npos) {
      return std::unexpected("list_images failed: " + answer.body.substr(0, 300));
    }
    return answer.seconds;
  });
  const auto b3sum = bench::sample_runs(5, [&]() -> std::expected<double, std::string> {
    const bench::ProgramRun result = BRISVALE_TRY(bench::run_captured(files));
    const auto lines = static_cast<size_t>(std::count(result.output.begin(), result.output.end(), '\n'));
    if (lines != files.size() - 1) return std::unexpected("b3sum printed " + std::to_string(lines) + " hashes");
    return result.seconds;
  });
  report.add({"cold list_images, " + std::to_string(count) + " photos of " + std::to_string(width) + "x" +
                  std::to_string(height) + ", vs b3sum all threads",
              "s", bench::Better::Lower, ours, b3sum, 1.3, load});
  return report.exit_code();
}
