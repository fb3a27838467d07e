// Authenticated list_sessions requests per second, with their p50 and p99 latency, from keep-alive
// TLS clients (wrk), next to nginx serving a static body of the same size over TLS 1.3 with the
// same ECDSA P-256 certificate at the same client count, measured in the same run: five wrk runs
// of 3 s on each side. The goal is at least 0.5 times nginx's requests per second and a p99 of at
// most 1 ms. BRISVALE_BENCH_QUICK=1 runs each wrk for one second.
//
// Two client counts, because the service bounds its blocking work: every list_sessions request
// runs two blocking jobs (the credential check, then the session discovery), each holding one of
// 8 job permits, and a request that finds no permit free is refused at once with 503 and
// "connection: close", never queued.
// - 8 clients: at most 8 requests are in flight, each holds at most one job permit at a time, so
//   no request can ever be refused; any answer other than 200 or any socket error is a fault and
//   fails the run. This is the row the goals are judged on.
// - 16 clients: more requests than job permits, so refusals are the designed answer whenever more
//   than 8 are in their job phase at once. The row counts 200 answers per second only, and the
//   share of refusals is reported beside it, neither hidden nor counted as served. A refusal
//   closes its connection, and wrk's reconnects show as socket errors of the read kind; other
//   socket errors (connect, write, timeout) still fail the run.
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
  double requests_per_second = 0;  // answers of status 200 only
  double p50_ms = 0;
  double p99_ms = 0;
  double refused_share = 0;  // answers other than 200, of all answers
};

// wrk prints a latency as "650.00us", "1.56ms" or "1.20s".
double latency_ms(const std::string& text) {
  const double value = std::atof(text.c_str());
  if (text.ends_with("us")) return value / 1000.0;
  if (text.ends_with("ms")) return value;
  if (text.ends_with("s")) return value * 1000.0;
  return value;
}

// The count wrk printed for `label` ("connect 0, read 3, ..."), zero when absent.
int64_t socket_error_count(const std::string& line, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex(label + R"( ([0-9]+))"))) return 0;
  return std::stoll(match[1]);
}

struct ClientRun {
  uint16_t port = 0;
  int clients = 0;
  int seconds = 0;
  bool refusals_allowed = false;
};

// One wrk run. Any socket error, or any answer other than 200 where refusals are not allowed,
// fails the run.
std::expected<WrkFigures, std::string> run_wrk(const ClientRun& run, const fs::path& script) {
  const int threads = std::min(run.clients, 4);
  auto wrk = brisvale::bench::run_captured(
      {"wrk", "-t" + std::to_string(threads), "-c" + std::to_string(run.clients), "-d" + std::to_string(run.seconds) + "s",
       "--latency", "-s", script.string(), "https://127.0.0.1:" + std::to_string(run.port) + "/v1/control"});
  if (!wrk) return std::unexpected(wrk.error());
  const std::string& output = wrk->output;
  std::smatch match;
  int64_t refused = 0;
  if (std::regex_search(output, match, std::regex(R"(Non-2xx or 3xx responses:\s+([0-9]+))"))) {
    refused = std::stoll(match[1]);
    if (!run.refusals_allowed) return std::unexpected(std::string(match[1]) + " answers were not 200");
  }
  if (std::regex_search(output, match, std::regex(R"(Socket errors:[^\n]*)"))) {
    const std::string line = match[0];
    const int64_t read_errors = socket_error_count(line, "read");
    const bool only_reconnects = run.refusals_allowed && read_errors <= refused &&
                                 socket_error_count(line, "connect") == 0 && socket_error_count(line, "write") == 0 &&
                                 socket_error_count(line, "timeout") == 0;
    if (!only_reconnects) return std::unexpected(line);
  }
  int64_t answers = 0;
  if (std::regex_search(output, match, std::regex(R"(([0-9]+) requests in )"))) answers = std::stoll(match[1]);
  WrkFigures figures;
  if (std::regex_search(output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    figures.requests_per_second = std::stod(match[1]);
  }
  if (answers <= 0 || figures.requests_per_second <= 0) {
    return std::unexpected("wrk counted no requests: " + output.substr(0, 300));
  }
  figures.refused_share = static_cast<double>(refused) / static_cast<double>(answers);
  figures.requests_per_second *= 1.0 - figures.refused_share;
  if (std::regex_search(output, match, std::regex(R"(50%\s+(\S+))"))) figures.p50_ms = latency_ms(match[1]);
  if (std::regex_search(output, match, std::regex(R"(99%\s+(\S+))"))) figures.p99_ms = latency_ms(match[1]);
  return figures;
}

// Several wrk runs against one server: requests per second, p50, p99 and the refused share, each
// as median and best.
struct WrkSeries {
  std::expected<Spread, std::string> rate = std::unexpected(std::string("not run"));
  std::expected<Spread, std::string> p50 = std::unexpected(std::string("not run"));
  std::expected<Spread, std::string> p99 = std::unexpected(std::string("not run"));
  std::expected<Spread, std::string> refused_percent = std::unexpected(std::string("not run"));
};

WrkSeries failed_series(const std::string& why) {
  WrkSeries series;
  series.rate = series.p50 = series.p99 = series.refused_percent = std::unexpected(why);
  return series;
}

WrkSeries wrk_series(const ClientRun& run, const fs::path& script, int runs) {
  std::vector<WrkFigures> all;
  auto rate = brisvale::bench::sample_runs(runs, [&]() -> std::expected<double, std::string> {
    auto figures = run_wrk(run, script);
    if (!figures) return std::unexpected(figures.error());
    all.push_back(*figures);
    return figures->requests_per_second;
  });
  if (!rate) return failed_series(rate.error());
  std::vector<double> p50, p99, refused;
  for (const auto& f : all) {
    p50.push_back(f.p50_ms);
    p99.push_back(f.p99_ms);
    refused.push_back(100.0 * f.refused_share);
  }
  WrkSeries series;
  series.rate = *rate;
  series.p50 = brisvale::bench::spread_of(p50);
  series.p99 = brisvale::bench::spread_of(p99);
  series.refused_percent = brisvale::bench::spread_of(refused);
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

  constexpr int kRuns = 5;
  constexpr int kServedClients = 8;
  constexpr int kCrowdClients = 16;
  const fs::path script = dir.path() / "control.lua";
  const double load = brisvale::bench::load_average();
  PairingRuntime runtime(kServerThreads);
  ServiceConfig config = service_config_for("desktop-0123456789abcdef", boost::asio::ip::make_address("127.0.0.1"), 0);
  auto service = launch_service(runtime, config, ServiceParts{store, host, clock},
                                test_support::test_server_context(certificate), "bench").value();
  const uint16_t port = service.local_address.port();
  const WrkSeries ours_served = wrk_series({port, kServedClients, seconds, false}, script, kRuns);
  const double crowd_load = brisvale::bench::load_average();
  const WrkSeries ours_crowd = wrk_series({port, kCrowdClients, seconds, true}, script, kRuns);
  stop_service(std::move(service));

  std::string escaped;
  for (char c : reply) escaped += c == '\'' ? std::string("\\'") : std::string(1, c);
  const uint16_t nginx_port = test_support::free_loopback_port();
  WrkSeries anchor_served = failed_series("not run");
  WrkSeries anchor_crowd = failed_series("not run");
  auto nginx = brisvale::bench::Nginx::start(
      dir.path(), nginx_port, kServerThreads,
      "  default_type application/json;\n  server {\n    listen 127.0.0.1:" + std::to_string(nginx_port) +
          " ssl;\n    ssl_certificate " + (dir.path() / "cert.pem").string() + ";\n    ssl_certificate_key " +
          (dir.path() / "key.pem").string() + ";\n    ssl_protocols TLSv1.3;\n    location / { return 200 '" + escaped +
          "'; }\n  }\n");
  if (nginx) {
    // nginx never refuses, so any answer other than 200 fails its side at either count.
    anchor_served = wrk_series({nginx_port, kServedClients, seconds, false}, script, kRuns);
    anchor_crowd = wrk_series({nginx_port, kCrowdClients, seconds, false}, script, kRuns);
  } else {
    anchor_served = anchor_crowd = failed_series(nginx.error());
  }

  std::printf("list_sessions, %zu-byte reply, %d runs of %d s each\n", reply.size(), kRuns, seconds);
  std::printf("  %d clients: p50 %s, p99 %s; nginx p50 %s, p99 %s\n", kServedClients, ms_text(ours_served.p50).c_str(),
              ms_text(ours_served.p99).c_str(), ms_text(anchor_served.p50).c_str(),
              ms_text(anchor_served.p99).c_str());
  std::printf("  %d clients: p50 %s, p99 %s (refusals included); nginx p50 %s, p99 %s\n", kCrowdClients,
              ms_text(ours_crowd.p50).c_str(), ms_text(ours_crowd.p99).c_str(), ms_text(anchor_crowd.p50).c_str(),
              ms_text(anchor_crowd.p99).c_str());
  report.add({"list_sessions, 8 TLS clients, vs nginx", "req/s", Better::Higher, ours_served.rate, anchor_served.rate,
              0.5, load});
  report.add({"list_sessions p99, 8 TLS clients", "ms", Better::Lower, ours_served.p99, std::nullopt, 1.0, load});
  report.add({"list_sessions, 16 TLS clients, 200s only, vs nginx", "req/s", Better::Higher, ours_crowd.rate,
              anchor_crowd.rate, 0.5, crowd_load});
  report.add({"list_sessions, 16 TLS clients, share refused (503)", "%", Better::Lower, ours_crowd.refused_percent,
              std::nullopt, std::nullopt, crowd_load});
  return report.exit_code();
}
