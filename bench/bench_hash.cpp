// Throughput of hash_file_stable on warm files of 1 MiB, 64 MiB and 1 GiB, next to the b3sum
// program on the same files: `b3sum --no-mmap` (one thread, reads like we do) and plain `b3sum`
// (memory-mapped, several threads). The files are written under /tmp and removed afterwards.
//
// b3sum runs as a child process, given the file several times in one run where it is small; its
// start-up time (the fastest of 20 runs on an empty file) is subtracted, so that small files
// compare hashing with hashing. Each figure is the median of several runs, the best beside it;
// every b3sum run must print our hash for every copy. The machine's load average is printed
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
#include "platform/try.h"
#include "bench_report.h"

namespace {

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


// One b3sum run over `copies` names of the same file, checked: every line must be `expected`.
std::expected<double, std::string> b3sum_seconds(std::vector<std::string> args, const fs::path& path, int copies,
                                                 const std::string& expected) {
  args.push_back("--no-names");
  for (int i = 0; i < copies; ++i) args.push_back(path);
  const brisvale::bench::ProgramRun run = BRISVALE_TRY(brisvale::bench::run_captured(args));
  size_t lines = 0;
  for (size_t at = 0; at < run.output.size();) {
    const size_t end = run.output.find('\n', at);
    const std::string line = run.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line != expected) return std::unexpected("b3sum printed " + line + ", not " + expected);
    ++lines;
    at = end == std::string::npos ? run.output.size() : end + 1;
  }
  if (lines != static_cast<size_t>(copies)) return std::unexpected("b3sum printed " + std::to_string(lines) + " hashes");
  return run.seconds;
}

}  // namespace

int main() {
  using brisvale::bench::Better;
  using brisvale::bench::Spread;
  std::string pattern = "/tmp/brisvale-bench-hash-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  auto folder = brisvale::desktop::open_authorized_folder(dir);
  if (!folder) return 1;
  brisvale::bench::Report report("bench_hash");

  // b3sum's own start-up, measured on an empty file and subtracted, so that small files compare
  // hashing with hashing.
  const fs::path empty = dir / "empty.bin";
  write_file(empty, 0);
  const std::string empty_hash = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
  const auto start_up = brisvale::bench::sample_runs(
      20, [&] { return b3sum_seconds({"b3sum", "--no-mmap"}, empty, 1, empty_hash); });
  std::printf("load average %.1f on %u threads; b3sum start-up (empty file): %s\n\n", report.start_load(),
              std::thread::hardware_concurrency(),
              start_up ? (std::to_string(start_up->best * 1e3) + " ms, subtracted").c_str() : start_up.error().c_str());

  struct Size {
    const char* name;
    uint64_t bytes;
    int runs;
    int copies;  // how often b3sum gets the file in one run
  } sizes[] = {{"1 MiB", kMiB, 200, 64}, {"64 MiB", 64 * kMiB, 20, 4}, {"1 GiB", 1024 * kMiB, 7, 1}};
  for (const auto& size : sizes) {
    const std::string name = "file-" + std::to_string(size.bytes) + ".bin";
    const fs::path path = dir / name;
    write_file(path, size.bytes);
    auto warm = brisvale::desktop::hash_file_stable(*folder, name);  // also brings it into the cache
    if (!warm) return 1;
    const std::string hex = brisvale::desktop::fingerprint_hash_hex(*warm);
    const double gib = static_cast<double>(size.bytes) / (1024.0 * kMiB);
    const double load = brisvale::bench::load_average();

    auto ours = brisvale::bench::sample_runs(size.runs, [&]() -> std::expected<double, std::string> {
      const auto start = Clock::now();
      auto fingerprint = brisvale::desktop::hash_file_stable(*folder, name);
      const double seconds = brisvale::bench::seconds_since(start);
      if (!fingerprint) return std::unexpected(std::string("hash_file_stable failed"));
      return gib / seconds;
    });
    const auto b3sum = [&](std::vector<std::string> args) -> std::expected<Spread, std::string> {
      if (!start_up) return std::unexpected("b3sum on an empty file: " + start_up.error());
      return brisvale::bench::sample_runs(std::max(5, size.runs / 4), [&]() -> std::expected<double, std::string> {
        const double seconds = BRISVALE_TRY(b3sum_seconds(args, path, size.copies, hex));
        const double hashing = (seconds - start_up->best) / size.copies;
        if (hashing <= 0) return std::unexpected(std::string("run no longer than b3sum's start-up"));
        return gib / hashing;
      });
    };
    const std::string label = std::string("hash, warm ") + size.name;
    // Below 8 MiB b3sum hashes on one thread, so one thread reading like we do is the fair anchor.
    if (size.bytes < 8 * kMiB) {
      report.add({label + " vs b3sum --no-mmap", "GiB/s", Better::Higher, ours, b3sum({"b3sum", "--no-mmap"}), 1.0, load});
    } else {
      report.add({label + " vs b3sum all threads", "GiB/s", Better::Higher, ours, b3sum({"b3sum"}), 1.0, load});
    }
    fs::remove(path);
  }
  fs::remove_all(dir);
  return report.exit_code();
}
