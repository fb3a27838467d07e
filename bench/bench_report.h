// The benchmarks' shared way of reporting a figure beside its anchor: every figure is the median
// of at least five runs (the best beside it), an anchor that did not run, failed part-way, gave
// a different result or a median of no size is reported as "anchor unavailable: <why>", never
// turned into a ratio or a verdict, and the run then exits non-zero; each row is printed twice:
// once for a person and once as a tab-separated "BENCH-ROW" line that scripts/bench.sh gathers
// into its summary table. Header only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/allocator_settings.h"
#include "platform/try.h"
#include "program_timing.h"

namespace brisvale::bench {

inline constexpr int kMinRuns = 5;

// The program's allocator settings, applied first thing in the main of every benchmark that
// serves phones or renders as the program does, so that its figures are the program's; a refusal
// is said on standard error.
inline void apply_program_allocator_settings() {
  if (auto applied = platform::apply_allocator_settings(); !applied) {
    std::fprintf(stderr, "%s: the figures are the allocator's defaults\n",
                 platform::display_allocator_settings_error(applied.error()).c_str());
  }
}

// The one-minute load average, printed beside every figure: other work on the machine lowers it.
inline double load_average() {
  double load[3] = {};
  return ::getloadavg(load, 3) > 0 ? load[0] : -1.0;
}

struct Spread {
  double median = 0;
  double best = 0;  // the smallest sample
  double largest = 0;
  int runs = 0;
};

inline Spread spread_of(std::vector<double> samples) {
  Spread s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  s.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  s.best = samples.front();
  s.largest = samples.back();
  s.runs = static_cast<int>(n);
  return s;
}

// Runs `once` at least kMinRuns times; `once` gives one sample or why the run failed. The first
// failure ends the measurement, so that a figure never mixes failed runs with good ones.
template <typename F>
std::expected<Spread, std::string> sample_runs(int runs, F&& once) {
  std::vector<double> samples;
  for (int i = 0; i < std::max(runs, kMinRuns); ++i) {
    const auto in_run = [i](const std::string& why) { return "run " + std::to_string(i + 1) + ": " + why; };
    samples.push_back(BRISVALE_TRY_MAP(once(), in_run));
  }
  return spread_of(std::move(samples));
}

struct ProgramRun {
  double seconds = 0;
  std::string output;  // its standard output
};

// One timed run of `program args...` with its standard output kept (standard error passes through);
// an error when it cannot start, is killed or exits non-zero.
inline std::expected<ProgramRun, std::string> run_captured(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("no pipe");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ProgramRun run;
  if (spawned == 0) {
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) run.output.append(chunk, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (spawned != 0) return std::unexpected(args[0] + " could not be started");
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.seconds = seconds_since(start);
  if (WIFSIGNALED(status)) return std::unexpected(args[0] + " was killed by signal " + std::to_string(WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(args[0] + " exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  return run;
}

// Whether a higher or a lower figure is the better one; the goal is a ratio to the anchor in that
// sense (at least `goal` times the anchor, or at most), or a bound on our figure where a row has
// no anchor. A row without a goal only reports.
enum class Better { Higher, Lower };

struct Row {
  std::string name;
  std::string unit;
  Better better = Better::Lower;
  std::expected<Spread, std::string> ours = std::unexpected(std::string("not measured"));
  // Absent: a row that has no anchor and bounds our figure itself.
  std::optional<std::expected<Spread, std::string>> anchor;
  std::optional<double> goal;  // absent where no goal was set
  double load = -1;  // at the start of the row's measurement
  // A quantity that cannot be zero or less (a size, a rise of the resident size): a figure of ours
  // at or below zero measured something else and reads unavailable. A figure that is not a number
  // is unavailable in every row.
  bool positive = false;
};

class Report {
 public:
  explicit Report(std::string benchmark) : benchmark_(std::move(benchmark)), start_load_(load_average()) {}

  double start_load() const { return start_load_; }

  // Prints the row and remembers whether it could be measured.
  void add(Row row) {
    if (row.load < 0) row.load = start_load_;
    if (row.ours) {
      const Spread& s = *row.ours;
      if (!std::isfinite(s.median) || !std::isfinite(s.best) || !std::isfinite(s.largest)) {
        row.ours = std::unexpected(format("not a number (median %g of %d runs)", s.median, s.runs));
      } else if (row.positive && s.median <= 0) {
        row.ours = std::unexpected(format("its median of %d runs is %g %s, which it cannot be", s.runs, s.median,
                                          row.unit.c_str()));
      }
    }
    const std::string goal = goal_text(row);
    std::string ours = "unavailable";
    if (row.ours) {
      ours = figure_text(*row.ours, row.unit, row.better);
    } else {
      complete_ = false;
      std::printf("%s: our figure unavailable: %s\n", row.name.c_str(), row.ours.error().c_str());
    }
    std::string anchor = "-";
    std::string ratio = "-";
    std::string verdict = "-";
    if (row.anchor && !*row.anchor) {
      complete_ = false;
      anchor = "unavailable";
      std::printf("%s: anchor unavailable: %s\n", row.name.c_str(), row.anchor->error().c_str());
    } else if (row.anchor && (*row.anchor)->median <= 0) {
      // Nothing can be compared with an anchor of no size: the run is as incomplete as without one.
      complete_ = false;
      anchor = "unavailable";
      std::printf("%s: anchor unavailable: its median of %d runs is %g %s, not a figure to compare with\n",
                  row.name.c_str(), (*row.anchor)->runs, (*row.anchor)->median, row.unit.c_str());
    } else if (row.anchor) {
      anchor = figure_text(**row.anchor, row.unit, row.better);
      if (row.ours) {
        const double r = row.ours->median / (*row.anchor)->median;
        ratio = format("%.2fx", r);
        if (row.goal) verdict = (row.better == Better::Higher ? r >= *row.goal : r <= *row.goal) ? "met" : "missed";
      }
    } else if (row.ours && row.goal) {
      const double v = row.ours->median;
      verdict = (row.better == Better::Higher ? v >= *row.goal : v <= *row.goal) ? "met" : "missed";
    }
    std::printf("%-44s ours %s | anchor %s | ratio %s | goal %s: %s | load %.1f\n", row.name.c_str(), ours.c_str(),
                anchor.c_str(), ratio.c_str(), goal.c_str(), verdict.c_str(), row.load);
    std::printf("BENCH-ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%.1f\n", row.name.c_str(), ours.c_str(), anchor.c_str(),
                ratio.c_str(), goal.c_str(), verdict.c_str(), row.load);
    std::fflush(stdout);
  }

  // Non-zero when any figure or anchor could not be measured.
  int exit_code() const { return complete_ ? 0 : 1; }

 private:
  template <typename... A>
  static std::string format(const char* pattern, A... args) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
  }

  // The median, with the best run beside it (the largest sample where higher is better).
  static std::string figure_text(const Spread& s, const std::string& unit, Better better) {
    const auto number = [](double v) { return format(v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.3g", v); };
    const double best = better == Better::Higher ? s.largest : s.best;
    return number(s.median) + " " + unit + " (best " + number(best) + ", n=" + std::to_string(s.runs) + ")";
  }

  static std::string goal_text(const Row& row) {
    const char* sense = row.better == Better::Higher ? ">=" : "<=";
    if (!row.goal) return "-";
    if (row.anchor) return format("%s %.2fx", sense, *row.goal);
    return format("%s %g %s", sense, *row.goal, row.unit.c_str());
  }

  std::string benchmark_;
  double start_load_;
  bool complete_ = true;
};

}  // namespace brisvale::bench
