// Authenticated list_sessions requests per second, with their p50 and p99 latency, from 16
// keep-alive TLS clients (wrk), next to nginx serving a static body of the same size over
// TLS 1.3 with the same ECDSA P-256 certificate, measured in the same run. The goal is at least
// 0.7 times nginx's requests per second. BRISVALE_BENCH_QUICK=1 runs each side for one second.
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "pairing/exec/service_config.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/reply_encoders.h"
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

constexpr int kServerThreads = 4;

using test_support::command_output;

struct WrkFigures {
  double requests_per_second = 0;
  std::string p50;
  std::string p99;
};

WrkFigures run_wrk(uint16_t port, const fs::path& script, int seconds) {
  const std::string output =
      command_output("wrk -t4 -c16 -d" + std::to_string(seconds) + "s --latency -s " + script.string() +
                     " https://127.0.0.1:" + std::to_string(port) + "/v1/control 2>&1");
  WrkFigures figures;
  std::smatch match;
  if (std::regex_search(output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    figures.requests_per_second = std::stod(match[1]);
  }
  if (std::regex_search(output, match, std::regex(R"(50%\s+(\S+))"))) figures.p50 = match[1];
  if (std::regex_search(output, match, std::regex(R"(99%\s+(\S+))"))) figures.p99 = match[1];
  if (figures.requests_per_second == 0) std::fprintf(stderr, "wrk said:\n%s\n", output.c_str());
  return figures;
}

}  // namespace

int main() {
  const bool quick = std::getenv("BRISVALE_BENCH_QUICK") != nullptr;
  const int seconds = quick ? 1 : 10;
  auto dir = brisvale::platform::TempDir::create("bench-pairing-").value();
  const test_support::TestCertificate certificate = test_support::make_test_certificate();
  test_support::write_text_file(dir.path() / "cert.pem", certificate.cert_pem);
  test_support::write_text_file(dir.path() / "key.pem", certificate.key_pem);

  auto clock = std::make_shared<brisvale::platform::ManualClock>(1'700'000'000);
  auto store = open_pairing_store(dir.path(), clock).value();
  auto invitation = store->create_invitation(600, {test_support::kFolder}).value();
  auto device = store->redeem_invitation(invitation.token.view(), "Bench phone", 86400).value().value();
  auto host = std::make_shared<test_support::FakeHost>();
  host->folders = {test_support::kFolder};
  const DiscoveredSession session{test_support::kSession, SourceRef{SourceKind::Computer, test_support::kFolder}, "Photos", {}};
  host->on_discover = [&](const std::set<std::string>&) { return std::vector<DiscoveredSession>{session}; };

  // The body the service answers, so that nginx serves one of the same size.
  const std::string reply =
      *write_json(JsonValue(*encode_sessions_reply("r-1", {test_support::kFolder}, {session})));

  std::ofstream(dir.path() / "control.lua")
      << "wrk.method = \"POST\"\n"
      << "wrk.headers[\"Authorization\"] = \"Bearer " << device.credential.view() << "\"\n"
      << "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
      << "wrk.body = '" << test_support::control_json(test_support::kind_members("list_sessions")) << "'\n";

  PairingRuntime runtime(kServerThreads);
  ServiceConfig config = service_config_for("desktop-0123456789abcdef", boost::asio::ip::make_address("127.0.0.1"), 0);
  auto service = launch_service(runtime, config, ServiceParts{store, host, clock},
                                test_support::test_server_context(certificate), "bench").value();
  const WrkFigures ours = run_wrk(service.local_address.port(), dir.path() / "control.lua", seconds);
  stop_service(std::move(service));

  const uint16_t nginx_port = test_support::free_loopback_port();
  std::string escaped;
  for (char c : reply) escaped += c == '\'' ? std::string("\\'") : std::string(1, c);
  std::ofstream(dir.path() / "nginx.conf")
      << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes " << kServerThreads << ";\npid " << (dir.path() / "nginx.pid").string()
      << ";\nerror_log " << (dir.path() / "error.log").string() << ";\nevents { worker_connections 256; }\n"
      << "http {\n  access_log off;\n  default_type application/json;\n"
      << "  client_body_temp_path " << dir.path().string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << nginx_port << " ssl;\n"
      << "    ssl_certificate " << (dir.path() / "cert.pem").string() << ";\n"
      << "    ssl_certificate_key " << (dir.path() / "key.pem").string() << ";\n"
      << "    ssl_protocols TLSv1.3;\n    location / { return 200 '" << escaped << "'; }\n  }\n}\n";
  const pid_t nginx = fork();
  if (nginx == 0) {
    execlp("nginx", "nginx", "-q", "-e", (dir.path() / "error.log").c_str(), "-p", dir.path().c_str(), "-c", (dir.path() / "nginx.conf").c_str(), "-g",
           "daemon off;", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const WrkFigures anchor = run_wrk(nginx_port, dir.path() / "control.lua", seconds);
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);

  std::printf("pairing service, list_sessions, 16 keep-alive TLS clients (%zu-byte reply): %.0f req/s, p50 %s, p99 %s "
              "(goal >= 0.7x nginx)\n",
              reply.size(), ours.requests_per_second, ours.p50.c_str(), ours.p99.c_str());
  std::printf("  anchor: nginx, same body over TLS 1.3 with the same certificate: %.0f req/s, p50 %s, p99 %s "
              "(ratio %.2f)\n",
              anchor.requests_per_second, anchor.p50.c_str(), anchor.p99.c_str(),
              anchor.requests_per_second > 0 ? ours.requests_per_second / anchor.requests_per_second : 0.0);
  return ours.requests_per_second > 0 && anchor.requests_per_second > 0 ? 0 : 1;
}
