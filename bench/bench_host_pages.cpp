// A cold list_images page of 100 photos of 12 MP each, asked over TLS from a paired phone (the
// first request to a freshly opened workspace: every photo's header is probed and its whole file
// hashed for its revision), next to multi-threaded b3sum hashing the same files in the same run.
// The goal is at most 1.3 times b3sum's time. Both read the files from the page cache: nothing
// here drops the machine's caches. BRISVALE_BENCH_QUICK=1 uses 8 photos of 1 MP.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/test_support/image_fixtures.h"
#include "phone_bench.h"
#include "platform/temp_dir.h"
#include "program_timing.h"

namespace {

using namespace brisvale;
namespace fx = desktop::test_support;

}  // namespace

int main() {
  const bool quick = std::getenv("BRISVALE_BENCH_QUICK") != nullptr;
  const int count = quick ? 8 : 100;
  const uint32_t width = quick ? 1200 : 4000;
  const uint32_t height = quick ? 900 : 3000;
  auto dir = platform::TempDir::create("bench-host-pages-");
  if (!dir) return 1;
  const auto photos = dir->path() / "Photos";
  std::filesystem::create_directories(photos);
  // Noise gives files of a camera's size (several MB at 12 MP) rather than a few kB of flat colour.
  uint32_t seed = 1;
  const fx::Bytes jpeg = fx::encode_jpeg(fx::make_pixels(width, height, [&](uint32_t x, uint32_t y) {
    seed = seed * 1664525u + 1013904223u;
    return std::array<uint8_t, 3>{static_cast<uint8_t>(x ^ (seed >> 24)), static_cast<uint8_t>(y + (seed >> 16)),
                                  static_cast<uint8_t>(seed >> 8)};
  }), 90);
  std::vector<std::string> files{"b3sum"};
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    const fx::Bytes bytes = bench::with_comment(jpeg, i);
    if (FILE* out = std::fopen((photos / name).c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    files.push_back((photos / name).string());
  }

  bench::PhoneBench phone;
  if (!phone.start(dir->path(), photos)) return 1;
  const auto answer = phone.control("\"type\":\"list_images\",\"sessionId\":\"" + phone.session_id() +
                                    "\",\"cursor\":null,\"limit\":" + std::to_string(count));
  if (answer.seconds < 0 || answer.body.find("\"type\":\"images\"") == std::string::npos) {
    std::fprintf(stderr, "list_images failed: %s\n", answer.body.c_str());
    return 1;
  }
  const double b3sum = bench::best_of(3, [&] { return bench::run_program(files); });
  std::printf("cold list_images page of %d photos of %ux%u over TLS: %.3f s\n", count, width, height, answer.seconds);
  std::printf("anchor: b3sum (multi-threaded) of the same files, best of 3: %.3f s\n", b3sum);
  if (b3sum > 0) std::printf("ratio: %.2f (goal at most 1.3)\n", answer.seconds / b3sum);
  return 0;
}
