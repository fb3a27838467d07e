// Folder scan speed and memory on folders of 10,000 and 100,000 photos with a warm cache. The
// anchor is a plain readdir + statx loop over the same folder, the physical floor of any scan
// that reads every entry's metadata; the scan adds ids, names, sorting and the id-to-path map.
// Each measurement runs in a child process so that its peak resident memory is its own; the
// two methods take turns in three children each.
//
// Memory is the peak resident size above the child's start, also given per entry.
//
// Usage: bench_scan [parent folder]   (default: the system's temporary folder;
// BRISVALE_BENCH_SMALL=1 scans one folder of 2,000 entries, to check that the program runs)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/browser/scan.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"
#include "bench_report.h"

namespace {

using brisvale::bench::Clock;
constexpr int kRounds = 5;
constexpr int kPasses = 3;  // children per method, taking turns

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_scan: %s failed\n", what);
  std::exit(1);
}

void make_files(const std::filesystem::path& folder, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%06d.%s", i, i % 10 == 9 ? "mp4" : "jpg");
    int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("creating a file");
    ::close(fd);
  }
}

// The floor: every entry listed and its metadata read, nothing kept.
size_t readdir_statx(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) fail("opening the listing");
  size_t regular = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' && (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0))) continue;
    struct statx stx {};
    if (::statx(::dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME, &stx) == 0 &&
        S_ISREG(stx.stx_mode)) {
      ++regular;
    }
  }
  ::closedir(dir);
  return regular;
}

// The listing is handed back, so that freeing it stays outside the timed part, as in the product
// where the registry keeps it.
brisvale::desktop::OpenFolder scan(const std::filesystem::path& path, const brisvale::platform::SharedFd& dir) {
  brisvale::desktop::ScanSeed seed;
  seed.folder.granted = brisvale::desktop::AuthorizedFolder{path, dir};
  seed.folder.listing.id = "0123456789abcdef0123456789abcdef";
  seed.id_key.fill(7);
  auto scanned = brisvale::desktop::scan_folder(std::move(seed));
  if (!scanned) fail("scan");
  return std::move(*scanned);
}

long resident_kib() {
  long pages_total = 0, pages_resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2) fail("reading statm");
  std::fclose(statm);
  return pages_resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Measurement {
  double best_ms = 0;
  double median_ms = 0;
  double largest_ms = 0;
  double best_cpu_ms = 0;
  long peak_extra_kib = 0;
  size_t found = 0;
};

// Runs one method in a child: a warm-up pass, then kRounds timed passes.
Measurement measure(const std::filesystem::path& path, bool floor) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) fail("pipe");
  pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    ::close(pipe_fds[0]);
    Measurement m;
    const long start_kib = resident_kib();
    brisvale::platform::SharedFd dir =
        brisvale::platform::share_fd(brisvale::platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    std::vector<double> times;
    std::vector<double> cpu_times;
    for (int round = 0; round <= kRounds; ++round) {
      brisvale::desktop::OpenFolder kept;
      const Clock::time_point t0 = Clock::now();
      const double cpu0 = cpu_ms();
      if (floor) {
        m.found = readdir_statx(dir->get());
      } else {
        kept = scan(path, dir);
        m.found = kept.listing.items.size();
      }
      // Round 0 warms the caches up and is not counted.
      if (round > 0) {
        times.push_back(brisvale::bench::milliseconds_since(t0));
        cpu_times.push_back(cpu_ms() - cpu0);
      }
    }
    std::sort(times.begin(), times.end());
    m.best_ms = times.front();
    m.median_ms = times[times.size() / 2];
    m.largest_ms = times.back();
    m.best_cpu_ms = *std::min_element(cpu_times.begin(), cpu_times.end());
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    m.peak_extra_kib = usage.ru_maxrss - start_kib;
    if (::write(pipe_fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Measurement m;
  if (::read(pipe_fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) fail("reading the child's figures");
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the measuring child");
  return m;
}

// One figure of several children of the same method: the median of their medians, the best
// and largest of all rounds, the largest peak memory (the one a user's program could meet).
Measurement combined(std::vector<Measurement> all) {
  Measurement m = all.front();
  std::sort(all.begin(), all.end(), [](const Measurement& a, const Measurement& b) { return a.median_ms < b.median_ms; });
  m.median_ms = all[all.size() / 2].median_ms;
  for (const Measurement& one : all) {
    m.best_ms = std::min(m.best_ms, one.best_ms);
    m.largest_ms = std::max(m.largest_ms, one.largest_ms);
    m.best_cpu_ms = std::min(m.best_cpu_ms, one.best_cpu_ms);
    m.peak_extra_kib = std::max(m.peak_extra_kib, one.peak_extra_kib);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  using brisvale::bench::Better;
  const std::filesystem::path parent = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path();
  brisvale::bench::Report report("bench_scan");
  std::printf("folder scan, warm cache, %d children of %d rounds each, taking turns: wall time best / median, best "
              "CPU time, peak memory above the start\n",
              kPasses, kRounds);
  const bool small = std::getenv("BRISVALE_BENCH_SMALL") != nullptr;
  const std::vector<int> counts = small ? std::vector<int>{2000} : std::vector<int>{10000, 100000};
  for (int count : counts) {
    auto folder = brisvale::platform::TempDir::create("brisvale-bench-scan-", parent);
    if (!folder) fail("creating the folder");
    make_files(folder->path(), count);
    const double load = brisvale::bench::load_average();
    // The kernel's share of both (path lookups of statx) swings by a third from one process to
    // the next on this kind of machine, so the two methods take turns in several children each
    // and each side's figures are combined over all of its children.
    std::vector<Measurement> floors, scans;
    for (int pass = 0; pass < kPasses; ++pass) {
      floors.push_back(measure(folder->path(), true));
      scans.push_back(measure(folder->path(), false));
    }
    const Measurement floor = combined(floors);
    const Measurement scanned = combined(scans);
    if (scanned.found != static_cast<size_t>(count)) fail("the scan's item count");
    const auto per_entry = [count](const Measurement& m) { return m.peak_extra_kib * 1024.0 / count; };
    std::printf("%7d entries  readdir+statx (anchor): %8.2f / %8.2f ms  cpu %8.2f ms  %7ld KiB %6.1f B/entry\n",
                count, floor.best_ms, floor.median_ms, floor.best_cpu_ms, floor.peak_extra_kib, per_entry(floor));
    std::printf("%7d entries  scan_folder:            %8.2f / %8.2f ms  cpu %8.2f ms  %7ld KiB %6.1f B/entry"
                "   %.2fx (cpu, best)\n",
                count, scanned.best_ms, scanned.median_ms, scanned.best_cpu_ms, scanned.peak_extra_kib,
                per_entry(scanned), scanned.best_cpu_ms / floor.best_cpu_ms);
    const auto wall = [](const Measurement& m) {
      return brisvale::bench::Spread{m.median_ms, m.best_ms, m.largest_ms, kRounds * kPasses};
    };
    const std::string label = "folder scan, " + std::to_string(count) + " entries";
    // The goals are set for the largest folder; the smaller one only reports.
    const std::optional<double> time_goal = count == 100000 ? std::optional<double>(1.3) : std::nullopt;
    const std::optional<double> memory_goal = count == 100000 ? std::optional<double>(200) : std::nullopt;
    report.add({label + " vs readdir+statx", "ms", Better::Lower, wall(scanned), wall(floor), time_goal, load});
    // Memory is one peak per child, not a series of runs.
    const double bytes = per_entry(scanned);
    report.add({label + ", memory per entry", "B", Better::Lower, brisvale::bench::Spread{bytes, bytes, bytes, 1},
                std::nullopt, memory_goal, load});
  }
  return report.exit_code();
}
