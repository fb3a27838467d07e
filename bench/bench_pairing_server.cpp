// Authenticated list_sessions requests per second, with their p50 and p99 latency, from keep-alive
// TLS clients (wrk), as the program serves them: the pairing controller's service over the desktop
// host of a real workspace with one granted folder of photos, its own TLS identity and its own
// runtime threads. Beside it nginx serves the very answer as a static body over TLS 1.3 with the
// same certificate and key, with as many workers as the service has I/O threads, at the same client
// count, measured in the same run: five wrk runs of 3 s on each side. The service has more threads
// than those: each request's blocking jobs run on its blocking pool, one thread per job, at most as
// many at once as it has job permits; the printed line names both counts. The goal is at least 0.5
// times nginx's requests per second and a p99 of at most 1 ms. A latency that wrk did not print
// is unavailable, never a number. BRISVALE_BENCH_QUICK=1 runs each wrk for one second.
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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "desktop/test_support/image_fixtures.h"
#include "pairing/exec/service_config.h"
#include "pairing/server/controller.h"
#include "pairing/test_support/control_bodies.h"
#include "pairing/test_support/test_client.h"
#include "pairing/test_support/test_tls.h"
#include "phone_bench.h"
#include "platform/temp_dir.h"
#include "platform/try.h"
#include "bench_report.h"
#include "nginx_anchor.h"

namespace {

using namespace brisvale::pairing;
namespace fs = std::filesystem;
namespace fx = brisvale::desktop::test_support;

constexpr int kPhotos = 24;

using brisvale::bench::Spread;

struct WrkFigures {
  double requests_per_second = 0;  // answers of status 200 only
  // Absent when wrk printed no such line in its latency distribution.
  std::optional<double> p50_ms;
  std::optional<double> p99_ms;
  double refused_share = 0;  // answers other than 200, of all answers
};

// wrk prints a latency as "650.00us", "1.56ms", "1.20s" or "1.05m"; none for any other text.
std::optional<double> latency_ms(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  const std::string unit(end);
  if (unit == "us") return value / 1000.0;
  if (unit == "ms") return value;
  if (unit == "s") return value * 1000.0;
  if (unit == "m") return value * 60000.0;
  return std::nullopt;
}

// The latency on wrk's distribution line for `percent` ("99"); none when there is no such line.
// The line must begin with it: the thread statistics above it end in shares such as "87.50%".
std::optional<double> percentile_ms(const std::string& output, const std::string& percent) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("(?:^|\\n)[ \\t]*" + percent + "%[ \\t]+(\\S+)"))) {
    return std::nullopt;
  }
  return latency_ms(match[1]);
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
  const brisvale::bench::ProgramRun wrk = BRISVALE_TRY(brisvale::bench::run_captured(
      {"wrk", "-t" + std::to_string(threads), "-c" + std::to_string(run.clients), "-d" + std::to_string(run.seconds) + "s",
       "--latency", "-s", script.string(), "https://127.0.0.1:" + std::to_string(run.port) + "/v1/control"}));
  const std::string& output = wrk.output;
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
  figures.p50_ms = percentile_ms(output, "50");
  figures.p99_ms = percentile_ms(output, "99");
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

// The latency `field` of every run; unavailable when any run lacks it.
std::expected<Spread, std::string> latency_series(const std::vector<WrkFigures>& all,
                                                  std::optional<double> WrkFigures::*field, const std::string& label) {
  std::vector<double> samples;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::optional<double>& figure = all[i].*field;
    if (!figure) return std::unexpected("run " + std::to_string(i + 1) + ": wrk printed no " + label + " latency");
    samples.push_back(*figure);
  }
  return brisvale::bench::spread_of(std::move(samples));
}

WrkSeries wrk_series(const ClientRun& run, const fs::path& script, int runs) {
  std::vector<WrkFigures> all;
  auto rate = brisvale::bench::sample_runs(runs, [&]() -> std::expected<double, std::string> {
    all.push_back(BRISVALE_TRY(run_wrk(run, script)));
    return all.back().requests_per_second;
  });
  if (!rate) return failed_series(rate.error());
  std::vector<double> refused;
  for (const auto& f : all) refused.push_back(100.0 * f.refused_share);
  WrkSeries series;
  series.rate = *rate;
  series.p50 = latency_series(all, &WrkFigures::p50_ms, "50%");
  series.p99 = latency_series(all, &WrkFigures::p99_ms, "99%");
  series.refused_percent = brisvale::bench::spread_of(refused);
  return series;
}

std::string ms_text(const std::expected<Spread, std::string>& figure) {
  return figure ? std::to_string(figure->median).substr(0, 5) + " ms" : std::string("unavailable");
}

}  // namespace

int main() {
  brisvale::bench::apply_program_allocator_settings();
  using brisvale::bench::Better;
  const bool quick = std::getenv("BRISVALE_BENCH_QUICK") != nullptr;
  const int seconds = quick ? 1 : 3;
  brisvale::bench::Report report("bench_pairing_server");
  auto dir = brisvale::platform::TempDir::create("bench-pairing-").value();
  if (auto written = brisvale::bench::write_camera_photos(dir.path() / "Photos", fx::encode_jpeg(fx::quadrants(320, 240)),
                                                          kPhotos);
      !written) {
    std::fprintf(stderr, "the photos could not be written: %s\n", written.error().c_str());
    return 1;
  }
  const std::string request = test_support::control_json(test_support::kind_members("list_sessions"));
  const fs::path script = dir.path() / "control.lua";
  const fs::path cert = dir.path() / "cert.pem";
  const fs::path key = dir.path() / "key.pem";

  constexpr int kRuns = 5;
  constexpr int kServedClients = 8;
  constexpr int kCrowdClients = 16;
  const double load = brisvale::bench::load_average();
  double crowd_load = load;
  std::string reply;
  WrkSeries ours_served = failed_series("not run");
  WrkSeries ours_crowd = failed_series("not run");
  {
    brisvale::bench::PhoneBench phone;
    if (!phone.start(dir.path() / "data", dir.path() / "Photos")) return 1;
    // The answer wrk's request gets, so that nginx serves the very same bytes.
    const auto answer = phone.control(test_support::kind_members("list_sessions"), "r-1");
    if (answer.body.find("\"type\":\"sessions\"") == std::string::npos ||
        answer.body.find(phone.session_id()) == std::string::npos) {
      std::fprintf(stderr, "list_sessions did not offer the folder's session: %s\n", answer.body.substr(0, 300).c_str());
      return 1;
    }
    reply = answer.body;
    const auto pem = phone.identity_pem();
    if (!pem) {
      std::fprintf(stderr, "the service's identity could not be read\n");
      return 1;
    }
    test_support::write_text_file(cert, pem->cert_pem);
    test_support::write_text_file(key, pem->key_pem);
    std::ofstream(script) << "wrk.method = \"POST\"\n"
                          << "wrk.headers[\"Authorization\"] = \"Bearer " << phone.credential() << "\"\n"
                          << "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
                          << "wrk.body = '" << request << "'\n";
    const auto port = static_cast<uint16_t>(std::stoi(phone.port()));
    ours_served = wrk_series({port, kServedClients, seconds, false}, script, kRuns);
    crowd_load = brisvale::bench::load_average();
    ours_crowd = wrk_series({port, kCrowdClients, seconds, true}, script, kRuns);
  }

  std::string escaped;
  for (char c : reply) escaped += c == '\'' ? std::string("\\'") : std::string(1, c);
  const uint16_t nginx_port = test_support::free_loopback_port();
  WrkSeries anchor_served = failed_series("not run");
  WrkSeries anchor_crowd = failed_series("not run");
  auto nginx = brisvale::bench::Nginx::start(
      dir.path(), nginx_port, static_cast<int>(pairing_io_thread_count()),
      "  default_type application/json;\n  server {\n    listen 127.0.0.1:" + std::to_string(nginx_port) +
          " ssl;\n    ssl_certificate " + cert.string() + ";\n    ssl_certificate_key " + key.string() +
          ";\n    ssl_protocols TLSv1.3;\n    location / { return 200 '" + escaped + "'; }\n  }\n");
  if (nginx) {
    // nginx never refuses, so any answer other than 200 fails its side at either count.
    anchor_served = wrk_series({nginx_port, kServedClients, seconds, false}, script, kRuns);
    anchor_crowd = wrk_series({nginx_port, kCrowdClients, seconds, false}, script, kRuns);
  } else {
    anchor_served = anchor_crowd = failed_series(nginx.error());
  }

  std::printf("list_sessions over a workspace with %d photos in one granted folder, %zu-byte reply, %d runs of %d s "
              "each; %zu service I/O threads and as many nginx workers, and up to %u more service threads for the "
              "blocking jobs every request runs\n",
              kPhotos, reply.size(), kRuns, seconds, pairing_io_thread_count(),
              ServiceConfig{}.max_blocking_jobs);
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
