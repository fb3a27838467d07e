// Throughput of hash_file_stable on warm files of 1 MiB, 64 MiB and 1 GiB, next to the b3sum
// program on the same files: `b3sum --no-mmap` (one thread, reads like we do) and plain `b3sum`
// (memory-mapped, several threads). The files are written under /tmp and removed afterwards.
//
// b3sum runs as a child process, given the file several times in one run where it is small; its
// start-up time (measured on an empty file) is subtracted, so that small files compare hashing
// with hashing. Each figure is the best of several runs. The machine's load average is printed
// with the figures, since other work on the machine lowers the multi-threaded ones.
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

#include "desktop/hash/fingerprint.h"
#include "desktop/safety/authorized_folder.h"
#include "program_timing.h"

namespace {

using brisvale::bench::best_of;
using brisvale::bench::run_program;

namespace fs = std::filesystem;
using brisvale::bench::Clock;
using brisvale::desktop::AuthorizedFolder;

constexpr uint64_t kMiB = 1024 * 1024;

void write_file(const fs::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(kMiB / 8);
  uint64_t state = 0x9E3779B97F4A7C15ULL ^ size;
  for (uint64_t written = 0; written < size; written += kMiB) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(kMiB, size - written)));
  }
}


std::string b3sum_hex(const fs::path& file) {
  const std::string command = "b3sum --no-names '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

int main() {
  std::string pattern = "/tmp/brisvale-bench-hash-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  auto folder = brisvale::desktop::open_authorized_folder(dir);
  if (!folder) return 1;

  const fs::path empty = dir / "empty.bin";
  write_file(empty, 0);
  const double b3sum_start = best_of(20, [&] { return run_program({"b3sum", "--no-mmap", empty}); });
  if (b3sum_start < 0) {
    std::puts("b3sum is not available");
    fs::remove_all(dir);
    return 1;
  }
  double load[3] = {};
  ::getloadavg(load, 3);
  std::printf("load average %.1f on %u threads; b3sum start-up (empty file) %.2f ms, subtracted\n\n",
              load[0], std::thread::hardware_concurrency(), b3sum_start * 1e3);
  std::printf("%-8s %12s %14s %14s %10s %10s\n", "file", "ours GiB/s", "b3sum-1 GiB/s", "b3sum-N GiB/s",
              "vs 1 thr", "vs N thr");

  struct Size {
    const char* name;
    uint64_t bytes;
    int runs;
    int copies;  // how often b3sum gets the file in one run
  } sizes[] = {{"1 MiB", kMiB, 200, 64}, {"64 MiB", 64 * kMiB, 20, 4}, {"1 GiB", 1024 * kMiB, 5, 1}};
  bool all_match = true;
  for (const auto& size : sizes) {
    const std::string name = "file-" + std::to_string(size.bytes) + ".bin";
    const fs::path path = dir / name;
    write_file(path, size.bytes);
    auto warm = brisvale::desktop::hash_file_stable(*folder, name);  // also brings it into the cache
    if (!warm) return 1;
    all_match = all_match && brisvale::desktop::fingerprint_hash_hex(*warm) == b3sum_hex(path);

    const double ours = best_of(size.runs, [&] {
      const auto start = Clock::now();
      auto fingerprint = brisvale::desktop::hash_file_stable(*folder, name);
      const double seconds = brisvale::bench::seconds_since(start);
      return fingerprint ? seconds : 1e300;
    });
    const int child_runs = std::max(3, size.runs / 4);
    auto b3sum_time = [&](std::vector<std::string> args) {
      for (int i = 0; i < size.copies; ++i) args.push_back(path);
      const double raw = best_of(child_runs, [&] { return run_program(args); });
      return std::max(raw - b3sum_start, 1e-6) / size.copies;
    };
    const double single = b3sum_time({"b3sum", "--no-mmap"});
    const double multi = b3sum_time({"b3sum"});
    const double gib = static_cast<double>(size.bytes) / (1024.0 * kMiB);
    std::printf("%-8s %12.2f %14.2f %14.2f %10.2f %10.2f\n", size.name, gib / ours, gib / single, gib / multi,
                single / ours, multi / ours);
    fs::remove(path);
  }
  std::printf("\nhashes equal to b3sum's: %s\n", all_match ? "yes" : "NO");
  std::printf("goal: >= 1.0 of b3sum-N on 1 GiB, >= 1.0 of b3sum-1 below 8 MiB\n");
  fs::remove_all(dir);
  return all_match ? 0 : 1;
}
