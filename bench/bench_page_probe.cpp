// The parallel page probe on a page of 100 photos of 12 megapixels (4000 x 3000 JPEG) with a warm
// cache, probed with its four workers, next to the anchor: the same files hashed by `b3sum`
// (memory-mapped, several threads) in one run. The probe reads each header and hashes each whole
// file; hashing is the floor of its work, and b3sum's is the fastest hashing at hand. b3sum's
// start-up (measured on an empty file) is subtracted.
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
#include "program_timing.h"

namespace {

using brisvale::bench::best_of;
using brisvale::bench::run_program;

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

  auto probe = [&] {
    const auto start = Clock::now();
    auto page = brisvale::app::probe_page(items, "0123456789abcdef0123456789abcdef");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!page || page->size() != items.size()) fail("the probe");
    return seconds;
  };
  probe();  // warms the cache
  const int runs = count > 20 ? 5 : 10;
  const double ours = best_of(runs, probe);

  const fs::path empty = dir->path() / "empty.bin";
  std::ofstream(empty).close();
  const double start_up = best_of(10, [&] { return run_program({"b3sum", empty.string()}); });
  if (start_up < 0) fail("running b3sum");
  std::vector<std::string> args{"b3sum"};
  for (const auto& name : names) args.push_back((dir->path() / name).string());
  const double b3sum = std::max(best_of(runs, [&] { return run_program(args); }) - start_up, 1e-6);

  double load[3] = {};
  ::getloadavg(load, 3);
  const double mib = static_cast<double>(jpeg.size()) * count / (1024.0 * 1024.0);
  std::printf("page probe of %d photos of 4000x3000 (%.1f MiB each), warm cache, best of %d; load %.1f on %u threads\n",
              count, mib / count, runs, load[0], std::thread::hardware_concurrency());
  std::printf("b3sum, multi-threaded (anchor): %8.2f ms  %7.2f GiB/s\n", b3sum * 1e3, mib / 1024.0 / b3sum);
  std::printf("probe_page, %zu workers:         %8.2f ms  %7.2f GiB/s   %.2fx the anchor (goal at most 1.2x)\n",
              brisvale::app::kMaxProbeWorkers, ours * 1e3, mib / 1024.0 / ours, ours / b3sum);
  return 0;
}
