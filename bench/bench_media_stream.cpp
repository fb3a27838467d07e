// A streamed range GET of a 1 GiB file over TLS on loopback: MB/s and the service's CPU time, and
// the rise of the process's resident size while it streams; then 8 streams at once. Each figure
// is printed beside nginx serving the same file over TLS 1.3 with the same certificate, measured
// in the same run. The goal is at least 0.9 times nginx's throughput, and a resident rise of a
// few 256 KiB chunks. BRISVALE_BENCH_SMALL=1 streams 16 MiB, to check that the program runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

namespace {

using namespace brisvale::pairing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kServerThreads = 4;
constexpr int kParallel = 8;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// `count` streamed GETs at once with curl; true when every one received the whole file.
bool fetch(uint16_t port, const std::string& path, const fs::path& cert, const std::string& credential, uint64_t size,
           int count) {
  const std::string url = "https://localhost:" + std::to_string(port) + path;
  std::vector<std::thread> readers;
  std::atomic<int> whole{0};
  for (int i = 0; i < count; ++i) {
    readers.emplace_back([&] {
      const std::string out = test_support::command_output(
          "curl -sS --cacert " + cert.string() + " --resolve localhost:" + std::to_string(port) + ":127.0.0.1 -H 'authorization: Bearer " + credential + "' -H 'x-brisvale-stream: 1' -o /dev/null -w "
          "'%{size_download}' '" + url + "'");
      if (out == std::to_string(size)) ++whole;
    });
  }
  for (std::thread& reader : readers) reader.join();
  return whole == count;
}

struct Figures {
  double mb_per_second = 0;
  double cpu_seconds = 0;
};

}  // namespace

int main() {
  const bool small = std::getenv("BRISVALE_BENCH_SMALL") != nullptr;
  const uint64_t size = small ? (16ULL << 20) : (1ULL << 30);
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
  host->folders = {test_support::kFolder};
  host->media = {{"video", file}};

  PairingRuntime runtime(kServerThreads);
  ServiceConfig config = service_config_for("desktop-0123456789abcdef", boost::asio::ip::make_address("127.0.0.1"), 0);
  auto service = launch_service(runtime, config, ServiceParts{store, host, clock},
                                test_support::test_server_context(certificate), "bench")
                     .value();
  const uint16_t ours_port = service.local_address.port();
  const std::string ours_path = "/v1/media/" + test_support::kSession + "/video";

  // One stream, with the resident size sampled while it runs.
  const long resident_before = resident_kib();
  std::atomic<bool> streaming{true};
  std::atomic<long> resident_peak{resident_before};
  std::thread sampler([&] {
    while (streaming) {
      resident_peak = std::max(resident_peak.load(), resident_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  double cpu = own_cpu_seconds();
  auto start = Clock::now();
  const bool ours_whole = fetch(ours_port, ours_path, cert, credential, size, 1);
  Figures ours{static_cast<double>(size) / 1e6 / seconds_since(start), own_cpu_seconds() - cpu};
  streaming = false;
  sampler.join();

  cpu = own_cpu_seconds();
  start = Clock::now();
  const bool ours_parallel_whole = fetch(ours_port, ours_path, cert, credential, size, kParallel);
  Figures ours_parallel{static_cast<double>(size) * kParallel / 1e6 / seconds_since(start), own_cpu_seconds() - cpu};
  stop_service(std::move(service));

  const uint16_t nginx_port = test_support::free_loopback_port();
  std::ofstream(dir.path() / "nginx.conf")
      << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes " << kServerThreads << ";\npid "
      << (dir.path() / "nginx.pid").string() << ";\nerror_log " << (dir.path() / "error.log").string()
      << ";\nevents { worker_connections 256; }\n"
      << "http {\n  access_log off;\n  default_type video/mp4;\n  sendfile on;\n"
      << "  client_body_temp_path " << dir.path().string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << nginx_port << " ssl;\n"
      << "    ssl_certificate " << cert.string() << ";\n"
      << "    ssl_certificate_key " << (dir.path() / "key.pem").string() << ";\n"
      << "    ssl_protocols TLSv1.3;\n    location / { root " << dir.path().string() << "; }\n  }\n}\n";
  const pid_t nginx = fork();
  if (nginx == 0) {
    execlp("nginx", "nginx", "-q", "-e", (dir.path() / "error.log").c_str(), "-p", dir.path().c_str(), "-c",
           (dir.path() / "nginx.conf").c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  cpu = process_tree_cpu_seconds(nginx);
  start = Clock::now();
  const bool nginx_whole = fetch(nginx_port, "/video.mp4", cert, credential, size, 1);
  Figures anchor{static_cast<double>(size) / 1e6 / seconds_since(start), process_tree_cpu_seconds(nginx) - cpu};
  cpu = process_tree_cpu_seconds(nginx);
  start = Clock::now();
  const bool nginx_parallel_whole = fetch(nginx_port, "/video.mp4", cert, credential, size, kParallel);
  Figures anchor_parallel{static_cast<double>(size) * kParallel / 1e6 / seconds_since(start),
                          process_tree_cpu_seconds(nginx) - cpu};
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);

  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("pairing service, one streamed %.0f MiB GET over TLS: %.0f MB/s, %.2f s CPU (goal >= 0.9x nginx)\n", mib,
              ours.mb_per_second, ours.cpu_seconds);
  std::printf("  anchor: nginx, same file over TLS 1.3, same certificate: %.0f MB/s, %.2f s CPU (ratio %.2f)\n",
              anchor.mb_per_second, anchor.cpu_seconds,
              anchor.mb_per_second > 0 ? ours.mb_per_second / anchor.mb_per_second : 0.0);
  std::printf("  resident size rose by %ld KiB while streaming (goal: a few 256 KiB chunks)\n",
              resident_peak.load() - resident_before);
  std::printf("pairing service, %d streams at once: %.0f MB/s in all, %.2f s CPU\n", kParallel,
              ours_parallel.mb_per_second, ours_parallel.cpu_seconds);
  std::printf("  anchor: nginx, %d at once: %.0f MB/s in all, %.2f s CPU (ratio %.2f)\n", kParallel,
              anchor_parallel.mb_per_second, anchor_parallel.cpu_seconds,
              anchor_parallel.mb_per_second > 0 ? ours_parallel.mb_per_second / anchor_parallel.mb_per_second : 0.0);
  const bool whole = ours_whole && ours_parallel_whole && nginx_whole && nginx_parallel_whole;
  if (!whole) std::fprintf(stderr, "a transfer came back short\n");
  return whole ? 0 : 1;
}
