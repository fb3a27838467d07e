// The parallel page probe on a page of 100 photos of 12 megapixels (4000 x 3000 JPEG) with a warm
// cache, probed with its four workers, next to the anchor: the same files hashed by `b3sum`
// (memory-mapped, several threads) in one run. The probe reads each header and hashes each whole
// file; hashing is the floor of its work, and b3sum's is the fastest hashing at hand. b3sum's
// start-up (measured on an empty file) is subtracted. Each figure is the median of five runs.
//
// Usage: bench_page_probe [photo count]   (default 100; BRISVALE_BENCH_SMALL=1 gives 8)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/views/page_probe.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/test_support/image_fixtures.h"
#include "platform/temp_dir.h"
#include "platform/try.h"
#include "bench_report.h"

namespace {

namespace fs = std::filesystem;
namespace fx = brisvale::desktop::test_support;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_page_probe: %s failed\n", what);
  std::exit(1);
}


// A 12-megapixel photo with fine detail, so that it compresses like a camera's (several MiB).
fx::Bytes camera_like_jpeg() {
  uint32_t state = 0x2545F491u;
  const auto pixels = fx::make_pixels(4000, 3000, [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 3> {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const uint8_t noise = static_cast<uint8_t>(state & 0x3F);
    return {static_cast<uint8_t>((x / 16 + noise) & 0xFF), static_cast<uint8_t>((y / 12 + noise) & 0xFF),
            static_cast<uint8_t>(((x + y) / 28 + noise) & 0xFF)};
  });
  return fx::encode_jpeg(pixels, 92);
}

}  // namespace

int main(int argc, char** argv) {
  const char* small = std::getenv("BRISVALE_BENCH_SMALL");
  int count = small != nullptr && *small == '1' ? 8 : 100;
  if (argc > 1) count = std::max(1, std::atoi(argv[1]));

  auto dir = brisvale::platform::TempDir::create("brisvale-bench-probe-");
  if (!dir) fail("creating the folder");
  const fx::Bytes jpeg = camera_like_jpeg();
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    names.push_back(name);
    fx::Bytes bytes = jpeg;
    // Different bytes after the image's end, so that no two files are equal.
    bytes.push_back(static_cast<uint8_t>(i));
    bytes.push_back(static_cast<uint8_t>(i >> 8));
    std::ofstream(dir->path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  auto folder = brisvale::desktop::open_authorized_folder(dir->path());
  if (!folder) fail("opening the folder");
  std::vector<brisvale::desktop::ItemRef> items;
  for (const auto& name : names) {
    items.push_back(brisvale::desktop::ItemRef{"0123456789abcdef0123456789abcdef", "id-" + name, *folder, name, nullptr});
  }

  brisvale::bench::Report report("bench_page_probe");
  const double load = brisvale::bench::load_average();
  auto probe = [&]() -> std::expected<double, std::string> {
    const auto start = Clock::now();
    auto page = brisvale::app::probe_page(items, "0123456789abcdef0123456789abcdef");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!page || page->size() != items.size()) return std::unexpected(std::string("the probe failed"));
    return seconds * 1e3;
  };
  (void)probe();  // warms the cache
  const int runs = count > 20 ? 5 : 10;
  const auto ours = brisvale::bench::sample_runs(runs, probe);

  // b3sum of every file in one run, its start-up (the fastest run on an empty file) subtracted; a
  // run that fails or prints fewer hashes than files fails the anchor.
  const fs::path empty = dir->path() / "empty.bin";
  std::ofstream(empty).close();
  const auto b3sum_ms = [](const std::vector<std::string>& args) -> std::expected<double, std::string> {
    const brisvale::bench::ProgramRun run = BRISVALE_TRY(brisvale::bench::run_captured(args));
    const auto lines = static_cast<size_t>(std::count(run.output.begin(), run.output.end(), '\n'));
    if (lines != args.size() - 1) return std::unexpected("b3sum printed " + std::to_string(lines) + " hashes");
    return run.seconds * 1e3;
  };
  const auto start_up = brisvale::bench::sample_runs(10, [&] { return b3sum_ms({"b3sum", empty.string()}); });
  std::vector<std::string> args{"b3sum"};
  for (const auto& name : names) args.push_back((dir->path() / name).string());
  const auto b3sum = start_up ? brisvale::bench::sample_runs(runs, [&]() -> std::expected<double, std::string> {
    auto ms = b3sum_ms(args);
    if (!ms) return ms;
    if (*ms <= start_up->best) return std::unexpected(std::string("run no longer than b3sum's start-up"));
    return *ms - start_up->best;
  }) : std::unexpected("b3sum on an empty file: " + start_up.error());

  const double mib = static_cast<double>(jpeg.size()) * count / (1024.0 * 1024.0);
  std::printf("page probe of %d photos of 4000x3000 (%.1f MiB each), warm cache, %zu workers; b3sum multi-threaded is "
              "the anchor\n",
              count, mib / count, brisvale::app::kMaxProbeWorkers);
  report.add({"page probe, " + std::to_string(count) + " photos of 12 MP vs b3sum all threads", "ms",
              brisvale::bench::Better::Lower, ours, b3sum, 1.2, load});
  return report.exit_code();
}
