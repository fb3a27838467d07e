// A streamed range GET of a 1 GiB file over TLS on loopback: MB/s and the service's CPU time, and
// the rise of the process's resident size while it streams; then 8 streams at once. Each
// throughput is printed beside nginx serving the same file over TLS 1.3 with the same
// certificate, measured in the same run; each figure is the median of five runs, and a run in
// which any transfer fails or comes back short fails its side. The goals are at least 0.9 times
// nginx's throughput, and a resident rise of at most the 5 chunks of 256 KiB a stream may hold
// (4 queued and the one being read). The rise is the kernel's peak resident size of this process,
// which runs the service, during one stream, less its resident size when that stream began: the
// peak is reset before each stream (/proc/self/clear_refs) and the resident size read right
// after the reset. BRISVALE_BENCH_SMALL=1 streams 16 MiB, to check that the program runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pairing/server/running_service.h"
#include "pairing/test_support/command_output.h"
#include "pairing/test_support/control_bodies.h"
#include "pairing/test_support/fake_host.h"
#include "pairing/test_support/test_client.h"
#include "pairing/test_support/test_tls.h"
#include "platform/temp_dir.h"
#include "platform/try.h"
#include "bench_report.h"
#include "nginx_anchor.h"

namespace {

using namespace brisvale::pairing;
namespace fs = std::filesystem;
using brisvale::bench::Clock;
using brisvale::bench::seconds_since;
using brisvale::bench::Spread;

constexpr int kServerThreads = 4;
constexpr int kParallel = 8;

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of a process and its children (nginx's master and workers), from /proc.
double process_tree_cpu_seconds(pid_t pid) {
  double total = 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) total += std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  while (children >> child) total += process_tree_cpu_seconds(child);
  return total;
}

// This process's resident size now and its peak since the peak was last reset, in KiB, from
// /proc/self/status; none when either line is missing.
struct Resident {
  long now_kib = 0;
  long peak_kib = 0;
};

std::optional<Resident> resident() {
  std::ifstream status("/proc/self/status");
  std::optional<long> now, peak;
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) now = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) peak = std::atol(line.c_str() + 6);
  }
  if (!now || !peak) return std::nullopt;
  return Resident{*now, *peak};
}

// Sets the kernel's peak resident size of this process back to its present size.
bool reset_resident_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// `count` streamed GETs at once with curl, in MB/s in all; a failure when any curl fails or any
// transfer is not the whole file.
std::expected<double, std::string> fetch(uint16_t port, const std::string& path, const fs::path& cert,
                                         const std::string& credential, uint64_t size, int count) {
  const std::string url = "https://localhost:" + std::to_string(port) + path;
  std::vector<std::thread> readers;
  std::vector<std::string> problems(static_cast<size_t>(count));
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    readers.emplace_back([&, i] {
      auto run = brisvale::bench::run_captured(
          {"curl", "-sS", "--max-time", "120", "--cacert", cert.string(), "--resolve",
           "localhost:" + std::to_string(port) + ":127.0.0.1", "-H", "authorization: Bearer " + credential, "-H",
           "x-brisvale-stream: 1", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", url});
      if (!run) {
        problems[static_cast<size_t>(i)] = run.error();
      } else if (run->output != "200 " + std::to_string(size) && run->output != "206 " + std::to_string(size)) {
        // The service answers a streamed GET as a range from the first byte (206), nginx 200.
        problems[static_cast<size_t>(i)] = "a transfer ended with status and size " + run->output;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  const double seconds = seconds_since(start);
  for (const auto& problem : problems) {
    if (!problem.empty()) return std::unexpected(problem);
  }
  return static_cast<double>(size) * count / 1e6 / seconds;
}

// Five runs of `once`, with the CPU time each cost on average, as measured by `cpu_seconds`.
template <typename Cpu>
std::expected<Spread, std::string> stream_series(const Cpu& cpu_seconds, double& cpu_per_run,
                                                 const std::function<std::expected<double, std::string>()>& once) {
  const double cpu = cpu_seconds();
  auto figures = brisvale::bench::sample_runs(5, once);
  if (figures) cpu_per_run = (cpu_seconds() - cpu) / figures->runs;
  return figures;
}

}  // namespace

int main() {
  brisvale::bench::apply_program_allocator_settings();
  using brisvale::bench::Better;
  const bool small = std::getenv("BRISVALE_BENCH_SMALL") != nullptr;
  const uint64_t size = small ? (16ULL << 20) : (1ULL << 30);
  brisvale::bench::Report report("bench_media_stream");
  auto dir = brisvale::platform::TempDir::create("bench-media-").value();
  const test_support::TestCertificate certificate = test_support::make_test_certificate();
  const fs::path cert = dir.path() / "cert.pem";
  test_support::write_text_file(cert, certificate.cert_pem);
  test_support::write_text_file(dir.path() / "key.pem", certificate.key_pem);
  const fs::path file = dir.path() / "video.mp4";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20, 'v');
    for (uint64_t written = 0; written < size; written += block.size()) out.write(block.data(), block.size());
  }

  auto clock = std::make_shared<brisvale::platform::ManualClock>(1'700'000'000);
  auto store = open_pairing_store(dir.path(), clock).value();
  auto invitation = store->create_invitation(600, {test_support::kFolder}).value();
  auto device = store->redeem_invitation(invitation.token.view(), "Bench phone", 86400).value().value();
  const std::string credential(device.credential.view());
  auto host = std::make_shared<test_support::FakeHost>();
  host->answers()->folders = {test_support::kFolder};
  host->answers()->media = {{"video", file}};

  const double load = brisvale::bench::load_average();
  PairingRuntime runtime(kServerThreads);
  ServiceConfig config = service_config_for("desktop-0123456789abcdef", boost::asio::ip::make_address("127.0.0.1"), 0);
  auto service = launch_service(runtime, config, ServiceParts{store, host, clock},
                                test_support::test_server_context(certificate), "bench")
                     .value();
  const uint16_t ours_port = service.local_address.port();
  const std::string ours_path = "/v1/media/" + test_support::kSession + "/video";

  // One stream at a time, each with the process's peak resident size taken anew and its rise
  // read from the resident size right after that reset: what earlier streams left resident is
  // not this stream's rise.
  std::vector<double> rises;
  std::string resident_problem;
  double ours_cpu = 0;
  const auto ours_one = stream_series(own_cpu_seconds, ours_cpu, [&]() -> std::expected<double, std::string> {
    const bool reset = reset_resident_peak();
    const std::optional<Resident> before = resident();
    const double rate = BRISVALE_TRY(fetch(ours_port, ours_path, cert, credential, size, 1));
    const std::optional<Resident> after = resident();
    if (!reset) resident_problem = "the peak resident size could not be reset (/proc/self/clear_refs)";
    if (!before || !after) resident_problem = "/proc/self/status has no resident size";
    if (resident_problem.empty()) rises.push_back(static_cast<double>(after->peak_kib - before->now_kib));
    return rate;
  });
  std::expected<Spread, std::string> resident_rise = std::unexpected(std::string("the stream failed"));
  if (ours_one) {
    resident_rise = resident_problem.empty() ? std::expected<Spread, std::string>(brisvale::bench::spread_of(rises))
                                             : std::unexpected(resident_problem);
  }
  const double parallel_load = brisvale::bench::load_average();
  double ours_parallel_cpu = 0;
  const auto ours_parallel = stream_series(own_cpu_seconds, ours_parallel_cpu, [&] {
    return fetch(ours_port, ours_path, cert, credential, size, kParallel);
  });
  stop_service(std::move(service));

  const uint16_t nginx_port = test_support::free_loopback_port();
  auto nginx = brisvale::bench::Nginx::start(
      dir.path(), nginx_port, kServerThreads,
      "  default_type video/mp4;\n  sendfile on;\n  server {\n    listen 127.0.0.1:" + std::to_string(nginx_port) +
          " ssl;\n    ssl_certificate " + cert.string() + ";\n    ssl_certificate_key " +
          (dir.path() / "key.pem").string() + ";\n    ssl_protocols TLSv1.3;\n    location / { root " +
          dir.path().string() + "; }\n  }\n");
  std::expected<Spread, std::string> anchor_one = std::unexpected(nginx ? std::string() : nginx.error());
  std::expected<Spread, std::string> anchor_parallel = anchor_one;
  double anchor_cpu = 0;
  double anchor_parallel_cpu = 0;
  if (nginx) {
    const auto nginx_cpu = [&] { return process_tree_cpu_seconds(nginx->pid()); };
    anchor_one = stream_series(nginx_cpu, anchor_cpu,
                               [&] { return fetch(nginx_port, "/video.mp4", cert, credential, size, 1); });
    anchor_parallel = stream_series(nginx_cpu, anchor_parallel_cpu, [&] {
      return fetch(nginx_port, "/video.mp4", cert, credential, size, kParallel);
    });
  }

  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("CPU seconds per run: ours %.2f (one stream), %.2f (%d at once); nginx %.2f, %.2f\n", ours_cpu,
              ours_parallel_cpu, kParallel, anchor_cpu, anchor_parallel_cpu);
  report.add({"one streamed " + std::to_string(static_cast<int>(mib)) + " MiB GET over TLS vs nginx", "MB/s",
              Better::Higher, ours_one, anchor_one, 0.9, load});
  report.add({"resident rise while one streamed GET runs", "KiB", Better::Lower, resident_rise, std::nullopt,
              5.0 * 256, load, true});
  report.add({std::to_string(kParallel) + " streamed GETs at once vs nginx", "MB/s", Better::Higher, ours_parallel,
              anchor_parallel, 0.9, parallel_load});
  return report.exit_code();
}
