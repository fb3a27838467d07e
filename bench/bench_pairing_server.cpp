// Authenticated list_sessions requests per second, with their p50 and p99 latency, from 16
// keep-alive TLS clients (wrk), next to nginx serving a static body of the same size over
// TLS 1.3 with the same ECDSA P-256 certificate, measured in the same run: five wrk runs of 3 s
// on each side. The goal is at least 0.5 times nginx's requests per second and a p99 of at most
// 1 ms. A wrk run with socket errors or answers other than 200 fails its side. BRISVALE_BENCH_QUICK=1
// runs each wrk for one second.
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
#include "bench_report.h"
#include "nginx_anchor.h"

namespace {

using namespace brisvale::pairing;
namespace fs = std::filesystem;

constexpr int kServerThreads = 4;

using brisvale::bench::Spread;

struct WrkFigures {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

// wrk prints a latency as "650.00us", "1.56ms" or "1.20s".
double latency_ms(const std::string& text) {
  const double value = std::atof(text.c_str());
  if (text.ends_with("us")) return value / 1000.0;
  if (text.ends_with("ms")) return value;
  if (text.ends_with("s")) return value * 1000.0;
  return value;
}

// One wrk run; a run with any socket error or any answer other than 200 is a failed run.
std::expected<WrkFigures, std::string> run_wrk(uint16_t port, const fs::path& script, int seconds) {
  auto run = brisvale::bench::run_captured({"wrk", "-t4", "-c16", "-d" + std::to_string(seconds) + "s", "--latency",
                                            "-s", script.string(),
                                            "https://127.0.0.1:" + std::to_string(port) + "/v1/control"});
  if (!run) return std::unexpected(run.error());
  const std::string& output = run->output;
  std::smatch match;
  if (std::regex_search(output, match, std::regex(R"(Non-2xx or 3xx responses:\s+([0-9]+))"))) {
    return std::unexpected(std::string(match[1]) + " answers were not 200");
  }
  if (std::regex_search(output, match, std::regex(R"(Socket errors:[^\n]*)"))) {
    return std::unexpected(std::string(match[0]));
  }
  WrkFigures figures;
  if (std::regex_search(output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    figures.requests_per_second = std::stod(match[1]);
  }
  if (std::regex_search(output, match, std::regex(R"(50%\s+(\S+))"))) figures.p50_ms = latency_ms(match[1]);
  if (std::regex_search(output, match, std::regex(R"(99%\s+(\S+))"))) figures.p99_ms = latency_ms(match[1]);
  if (figures.requests_per_second <= 0) return std::unexpected("wrk counted no requests: " + output.substr(0, 300));
  return figures;
}

// Several wrk runs against one server: requests per second, p50 and p99, each as median and best.
struct WrkSeries {
  std::expected<Spread, std::string> rate = std::unexpected(std::string("not run"));
  std::expected<Spread, std::string> p50 = std::unexpected(std::string("not run"));
  std::expected<Spread, std::string> p99 = std::unexpected(std::string("not run"));
};

WrkSeries wrk_series(uint16_t port, const fs::path& script, int seconds, int runs) {
  std::vector<WrkFigures> all;
  auto rate = brisvale::bench::sample_runs(runs, [&]() -> std::expected<double, std::string> {
    auto figures = run_wrk(port, script, seconds);
    if (!figures) return std::unexpected(figures.error());
    all.push_back(*figures);
    return figures->requests_per_second;
  });
  WrkSeries series;
  if (!rate) {
    series.rate = series.p50 = series.p99 = std::unexpected(rate.error());
    return series;
  }
  std::vector<double> p50, p99;
  for (const auto& f : all) {
    p50.push_back(f.p50_ms);
    p99.push_back(f.p99_ms);
  }
  series.rate = *rate;
  series.p50 = brisvale::bench::spread_of(p50);
  series.p99 = brisvale::bench::spread_of(p99);
  return series;
}

std::string ms_text(const std::expected<Spread, std::string>& figure) {
  return figure ? std::to_string(figure->median).substr(0, 5) + " ms" : std::string("-");
}

}  // namespace

int main() {
  using brisvale::bench::Better;
  const bool quick = std::getenv("BRISVALE_BENCH_QUICK") != nullptr;
  const int seconds = quick ? 1 : 3;
  brisvale::bench::Report report("bench_pairing_server");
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

  const double load = brisvale::bench::load_average();
  PairingRuntime runtime(kServerThreads);
  ServiceConfig config = service_config_for("desktop-0123456789abcdef", boost::asio::ip::make_address("127.0.0.1"), 0);
  auto service = launch_service(runtime, config, ServiceParts{store, host, clock},
                                test_support::test_server_context(certificate), "bench").value();
  const WrkSeries ours = wrk_series(service.local_address.port(), dir.path() / "control.lua", seconds, 5);
  stop_service(std::move(service));

  std::string escaped;
  for (char c : reply) escaped += c == '\'' ? std::string("\\'") : std::string(1, c);
  const uint16_t nginx_port = test_support::free_loopback_port();
  WrkSeries anchor;
  auto nginx = brisvale::bench::Nginx::start(
      dir.path(), nginx_port, kServerThreads,
      "  default_type application/json;\n  server {\n    listen 127.0.0.1:" + std::to_string(nginx_port) +
          " ssl;\n    ssl_certificate " + (dir.path() / "cert.pem").string() + ";\n    ssl_certificate_key " +
          (dir.path() / "key.pem").string() + ";\n    ssl_protocols TLSv1.3;\n    location / { return 200 '" + escaped +
          "'; }\n  }\n");
  if (nginx) {
    anchor = wrk_series(nginx_port, dir.path() / "control.lua", seconds, 5);
  } else {
    anchor.rate = anchor.p50 = anchor.p99 = std::unexpected(nginx.error());
  }

  std::printf("list_sessions, 16 keep-alive TLS clients, %zu-byte reply, %d runs of %d s; p50 %s, p99 %s; "
              "nginx p50 %s, p99 %s\n",
              reply.size(), 5, seconds, ms_text(ours.p50).c_str(), ms_text(ours.p99).c_str(),
              ms_text(anchor.p50).c_str(), ms_text(anchor.p99).c_str());
  report.add({"list_sessions, 16 TLS clients, vs nginx", "req/s", Better::Higher, ours.rate, anchor.rate, 0.5, load});
  report.add({"list_sessions p99", "ms", Better::Lower, ours.p99, std::nullopt, 1.0, load});
  return report.exit_code();
}
