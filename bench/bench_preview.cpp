// Preview rendering speed and peak memory against vipsthumbnail on the same files and sizes.
//
// Generates a 12 MP and a 24 MP JPEG, a 12 MP PNG and a 12 MP WebP, renders each at 384, 2048
// and 3840 pixels, and runs vipsthumbnail (one worker thread, quality 80, no chroma subsampling,
// metadata stripped) on the same file at the same size. Our time is one in-process render
// including the file read, as the service reads a photo; vipsthumbnail's is the slope between one and several files in one
// run, so that its start-up does not count. Each figure is the median of five alternating rounds
// (the best beside it). Peak memory is the maximum resident size of a child process that does one
// render (ours) or one thumbnail (theirs).
//
// The timed vipsthumbnail runs are started with posix_spawn, not fork: after a fork every page of
// our heap is shared copy-on-write, and the next in-process render paid about 3,000 page faults
// (a third more time for a JPEG thumbnail) that no render in the service pays. The peak-memory
// children are forked (see run_child) before the warm-up render, which takes those faults.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/preview/photo_bytes.h"
#include "desktop/preview/render_preview.h"
#include "desktop/test_support/image_fixtures.h"
#include "platform/reusable_buffer.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"
#include "bench_report.h"

namespace {

namespace fx = brisvale::desktop::test_support;
using brisvale::desktop::PreviewSize;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

// Smooth colour fields with fine texture, so that the encoders see something like a photo.
brisvale::desktop::Pixels photo_like(uint32_t width, uint32_t height) {
  uint32_t seed = 2463534242u;
  return fx::make_pixels(width, height, [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 3> {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    int noise = static_cast<int>(seed & 15) - 8;
    auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    return {clamp(static_cast<int>(x * 255 / width) + noise), clamp(static_cast<int>(y * 255 / height) + noise),
            clamp(static_cast<int>(((x / 7) ^ (y / 5)) & 255) / 2 + 60 + noise)};
  });
}

fx::Bytes encode_jpeg_camera(const brisvale::desktop::Pixels& p) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, p.data.data(), static_cast<int>(p.width), 0, static_cast<int>(p.height), TJPF_RGB, &out, &size,
              TJSAMP_420, 90, 0);
  fx::Bytes bytes(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

void write_file(const std::string& path, const fx::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double render_once_ms(const std::string& path, PreviewSize size) {
  auto start = Clock::now();
  const brisvale::platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status{};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
    std::fprintf(stderr, "%s could not be opened\n", path.c_str());
    std::exit(1);
  }
  bool rendered = false;
  {
    // The bytes are given back inside the timed part, as the service drops them after a render.
    auto bytes = brisvale::desktop::read_photo_bytes(file.get(), static_cast<uint64_t>(status.st_size));
    rendered = bytes && brisvale::desktop::render_preview(*bytes, size).has_value();
  }
  auto end = Clock::now();
  if (!rendered) {
    std::fprintf(stderr, "render of %s failed\n", path.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Peak resident size in MiB of a child that renders once.
double our_peak_mib(const std::string& path, PreviewSize size) {
  pid_t pid = fork();
  if (pid == 0) {
    render_once_ms(path, size);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct ChildRun {
  double ms = 0;
  double peak_mib = 0;
  bool ok = false;
};

enum class ChildPeak { Measured, Ignored };

// With ChildPeak::Measured, fork and exec rather than posix_spawn: a spawned child shares our
// memory until it execs and would inherit our peak resident size; a forked one starts from our
// current size only. Otherwise posix_spawn, which leaves our own pages as they are.
ChildRun run_child(const std::vector<std::string>& args, ChildPeak peak = ChildPeak::Measured) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string concurrency = "VIPS_CONCURRENCY=1";
  char* envp[] = {concurrency.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = -1;
  if (peak == ChildPeak::Ignored) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
  } else {
    pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
      int null_fd = ::open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      execve(argv[0], argv.data(), envp);
      _exit(127);
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto end = Clock::now();
  return ChildRun{std::chrono::duration<double, std::milli>(end - start).count(),
                  static_cast<double>(usage.ru_maxrss) / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// vipsthumbnail keeps an operation cache keyed by file name, so each repetition gets a name of
// its own (a hard link to the same file).
std::vector<std::string> vips_args(const std::string& path, uint32_t box, const std::string& out_dir, int copies) {
  std::vector<std::string> args = {"/usr/bin/vipsthumbnail"};
  for (int i = 0; i < copies; ++i) {
    std::string name = path + "." + std::to_string(i) + path.substr(path.rfind('.'));
    ::link(path.c_str(), name.c_str());
    args.push_back(name);
  }
  char geometry[32];
  std::snprintf(geometry, sizeof geometry, "%ux%u", box, box);
  std::string output = out_dir;
  output.append("/%s-vips.jpg[Q=80,subsample-mode=off,strip]");
  args.insert(args.end(), {"-s", geometry, "-o", output});
  return args;
}

}  // namespace

int main() {
  brisvale::bench::apply_program_allocator_settings();
  auto dir = brisvale::platform::TempDir::create("bench-preview-");
  if (!dir) return 1;
  const std::string root = dir->path().string();
  struct Input {
    const char* label;
    std::string path;
  };
  std::vector<Input> inputs;
  {
    std::printf("generating images...\n");
    std::fflush(stdout);
    auto p12 = photo_like(4000, 3000);
    inputs.push_back({"JPEG 12 MP (4000x3000)", root + "/photo-12mp.jpg"});
    write_file(inputs.back().path, encode_jpeg_camera(p12));
    inputs.push_back({"PNG 12 MP (4000x3000)", root + "/image-12mp.png"});
    write_file(inputs.back().path, fx::encode_png_rgb(p12));
    inputs.push_back({"WebP 12 MP (4000x3000)", root + "/image-12mp.webp"});
    write_file(inputs.back().path, fx::encode_webp(p12, false));
    auto p24 = photo_like(6000, 4000);
    inputs.push_back({"JPEG 24 MP (6000x4000)", root + "/photo-24mp.jpg"});
    write_file(inputs.back().path, encode_jpeg_camera(p24));
  }
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.path < b.path; });

  brisvale::bench::Report report("bench_preview");
  const ChildRun version = run_child({"/usr/bin/vipsthumbnail", "--vips-version"});
  std::printf("resident size a child starts from: %.1f MiB\n", run_child({"/bin/true"}).peak_mib);
  std::printf("%-24s %6s %10s %9s %10s %9s\n", "image", "size", "ours ms", "ours MiB", "vips ms", "vips MiB");
  const PreviewSize sizes[] = {PreviewSize::Thumbnail, PreviewSize::Detail, PreviewSize::Full};
  for (const Input& input : inputs) {
    for (PreviewSize size : sizes) {
      const uint32_t box = brisvale::desktop::preview_size_pixels(size);
      const double load = brisvale::bench::load_average();
      render_once_ms(input.path, size);  // warm the page cache for the peak-memory children
      // The child renders with no buffer kept from an earlier render, as a new thread would.
      brisvale::platform::release_kept_buffers();
      const double our_peak = our_peak_mib(input.path, size);
      const ChildRun vips_peak = version.ok ? run_child(vips_args(input.path, box, root, 1)) : ChildRun{};
      render_once_ms(input.path, size);  // warm the code and our heap after those forks
      // Rounds alternate between the two, so that load from other processes on the machine
      // disturbs both alike. vipsthumbnail's time per image is the slope between a run on one
      // file and a run on 1 + kRuns files, so that its start-up does not count.
      std::vector<double> ours;
      std::vector<double> theirs;
      std::string vips_problem = version.ok ? "" : "vipsthumbnail --vips-version failed (install libvips-tools)";
      if (vips_problem.empty() && !vips_peak.ok) vips_problem = "vipsthumbnail failed on " + input.path;
      for (int round = 0; round < kRuns; ++round) {
        ours.push_back(render_once_ms(input.path, size));
        if (!vips_problem.empty()) continue;
        const ChildRun one = run_child(vips_args(input.path, box, root, 1), ChildPeak::Ignored);
        const ChildRun many = run_child(vips_args(input.path, box, root, 1 + kRuns), ChildPeak::Ignored);
        if (!one.ok || !many.ok) vips_problem = "vipsthumbnail failed on " + input.path;
        theirs.push_back((many.ms - one.ms) / kRuns);
      }
      std::expected<brisvale::bench::Spread, std::string> anchor = std::unexpected(vips_problem);
      if (vips_problem.empty()) {
        anchor = brisvale::bench::spread_of(theirs);
        if (anchor->median <= 0) anchor = std::unexpected(std::string("vipsthumbnail's slope was not positive"));
      }
      std::printf("%-24s %6u %10.1f %9.1f %10.1f %9.1f\n", input.label, box, brisvale::bench::spread_of(ours).median,
                  our_peak, anchor ? anchor->median : 0.0, vips_peak.peak_mib);
      // The goal covers the grid and detail sizes; the full size only reports.
      const std::optional<double> goal = size == PreviewSize::Full ? std::nullopt : std::optional<double>(1.0);
      report.add({std::string("preview ") + input.label + " at " + std::to_string(box) + " vs vipsthumbnail", "ms",
                  brisvale::bench::Better::Lower, brisvale::bench::spread_of(ours), anchor, goal, load});
    }
  }
  return report.exit_code();
}
