// The resident size of the desktop host after a burst of phone traffic and 10 s of idle: how much
// of what the burst took the process gives back. The host is this program re-executed as a
// served child (`--serve DATA PHOTOS`: the real workspace and pairing service, as the program
// serves them), so that nothing of the phone side lives in the measured process; the phone is
// curl, several transfers at once. A burst is: three rounds of every item's preview (the control
// request, then the GET of its bytes; each round at the next resolution, so that every item is
// shown at every resolution), whole-video streams, 16 MiB byte-range GETs, and streams and ranges
// closed mid-reply. The figure is the child's VmRSS after the idle. The anchor is the same run by
// a child that leaves the C library's allocator at its defaults but for MALLOC_TRIM_THRESHOLD_=0
// (it then gives back every free page at the top of a heap at once), alternating run by run with
// ours; each is the median of five runs. Goals: at most 96 MiB and at most 1.5
// times the anchor. The fixture is 50 photos of 12 MP, 4 PNGs and two videos of about 40 MiB
// made with ffmpeg; BRISVALE_BENCH_QUICK=1 uses 8 photos of 1 MP, videos of about 20 MiB and
// fewer transfers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "desktop/poster/ffmpeg_location.h"
#include "desktop/test_support/image_fixtures.h"
#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_write.h"
#include "phone_bench.h"
#include "platform/temp_dir.h"
#include "platform/try.h"
#include "platform/unique_fd.h"

namespace {

using namespace brisvale;
namespace fs = std::filesystem;
namespace fx = desktop::test_support;
using Expected = std::expected<void, std::string>;

constexpr int kParallel = 4;  // transfers at once; the service allows 8 streams
constexpr uint64_t kRangeBytes = 16ULL << 20;  // the largest buffered window the service serves
constexpr auto kIdle = std::chrono::seconds(10);
constexpr const char* kResolutions[] = {"thumbnail", "detail", "full"};

struct Scale {
  int photos = 50;
  uint32_t photo_width = 4000;
  uint32_t photo_height = 3000;
  uint32_t png_width = 2000;
  double video_seconds = 10.6;  // about 40 MiB at 32 Mbit/s
  int preview_rounds = 3;
  int streams = 40;
  int ranges = 100;
  int closed_mid_reply = 100;
};

Scale scale_for(bool quick) {
  if (!quick) return {};
  return {8, 1200, 900, 800, 5.5, 3, 8, 20, 20};
}

// ---- the served child -------------------------------------------------------------------------

// How the served child's allocator is set: as the program sets it, or left to the C library.
enum class ChildAllocator { Program, LibraryDefaults };

constexpr const char* kLibraryDefaults = "library-defaults";

// Serves the workspace and prints one line "served PORT CREDENTIAL PEM FOLDER_ID", then serves
// until standard input closes.
int serve(const fs::path& data, const fs::path& photos) {
  bench::PhoneBench phone;
  if (!phone.start(data, photos)) return 1;
  std::printf("served %s %s %s %s\n", phone.port().c_str(), phone.credential().c_str(), phone.link().pem.c_str(),
              phone.folder_id().c_str());
  std::fflush(stdout);
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

// The served child seen from the phone's side: its standard input (closing it ends the child),
// the line it printed, and its pid until it is reaped.
class ServedChild {
 public:
  static std::expected<ServedChild, std::string> start(const fs::path& data, const fs::path& photos,
                                                       ChildAllocator allocator,
                                                       const std::vector<std::string>& extra_environment) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
    platform::UniqueFd input_read(input[0]);
    platform::UniqueFd input_write(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
    platform::UniqueFd output_read(output[0]);
    platform::UniqueFd output_write(output[1]);

    std::vector<std::string> args{"/proc/self/exe", "--serve", data.string(), photos.string(),
                                  allocator == ChildAllocator::Program ? "program" : kLibraryDefaults};
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_write.get(), STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected("the served child could not be started: " + std::string(strerror(spawned)));
    ServedChild child(pid, std::move(input_write));
    input_read.reset();
    output_write.reset();

    std::string line;
    char c = 0;
    while (::read(output_read.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    char port[16], credential[256], pem[4096], folder[256];
    if (std::sscanf(line.c_str(), "served %15s %255s %4095s %255s", port, credential, pem, folder) != 4) {
      return std::unexpected("the served child did not start serving (it printed \"" + line + "\")");
    }
    child.link_ = bench::PhoneLink{port, credential, pem, data};
    child.folder_id_ = folder;
    return child;
  }

  ServedChild(ServedChild&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        input_(std::move(other.input_)),
        link_(std::move(other.link_)),
        folder_id_(std::move(other.folder_id_)) {}
  ServedChild& operator=(ServedChild&&) = delete;
  ~ServedChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const bench::PhoneLink& link() const { return link_; }
  std::string session_id() const { return "session-" + folder_id_; }

  // Its resident size now, in KiB, from /proc/PID/status.
  std::expected<double, std::string> resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6);
    }
    return std::unexpected(std::string("the served child's status has no VmRSS line"));
  }

  // Closes its input and waits for it to end; an error unless it exited with status 0.
  Expected stop() {
    input_.reset();
    int status = 0;
    const pid_t pid = std::exchange(pid_, -1);
    if (::waitpid(pid, &status, 0) != pid) return std::unexpected(std::string("the served child was lost"));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return std::unexpected("the served child ended with status " + std::to_string(status));
    }
    return {};
  }

 private:
  ServedChild(pid_t pid, platform::UniqueFd input) : pid_(pid), input_(std::move(input)) {}

  pid_t pid_ = -1;
  platform::UniqueFd input_;
  bench::PhoneLink link_;
  std::string folder_id_;
};

// ---- the phone ---------------------------------------------------------------------------------

// One transfer of a batch: a GET (or a control POST when `body` is given) of `path`, its bytes
// kept in `output`. A transfer `cut` short ends after a quarter of a second at 8 MB/s, so that the
// service sees its connection close mid-reply.
struct Transfer {
  explicit Transfer(std::string path_, std::vector<std::string> headers_ = {})
      : path(std::move(path_)), headers(std::move(headers_)) {}

  std::string path;
  std::vector<std::string> headers;
  std::optional<fs::path> body;
  fs::path output = "/dev/null";
  bool cut = false;
};

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Runs the transfers with one curl, kParallel at once; each transfer's status and size in order
// of completion, keyed by URL, or why curl failed (transfers cut short are expected to fail).
std::expected<std::multimap<std::string, std::pair<int, uint64_t>>, std::string> run_batch(
    const bench::PhoneLink& link, const std::vector<Transfer>& transfers, const fs::path& config) {
  {
    std::ofstream out(config);
    for (size_t i = 0; i < transfers.size(); ++i) {
      const Transfer& t = transfers[i];
      if (i > 0) out << "next\n";
      out << "url = " << quoted("https://localhost:" + link.port + t.path) << "\n"
          << "cacert = " << quoted(link.pem) << "\n"
          << "resolve = " << quoted("localhost:" + link.port + ":127.0.0.1") << "\n"
          << "header = " << quoted("authorization: Bearer " + link.credential) << "\n"
          << "output = " << quoted(t.output.string()) << "\n"
          << "write-out = \"%{http_code} %{size_download} %{url_effective}\\n\"\n";
      for (const std::string& h : t.headers) out << "header = " << quoted(h) << "\n";
      if (t.body) {
        out << "header = \"content-type: application/json\"\n"
            << "data-binary = " << quoted("@" + t.body->string()) << "\n";
      }
      out << (t.cut ? "max-time = 0.25\nlimit-rate = 8M\n" : "max-time = 120\n");
    }
    if (!out) return std::unexpected("the curl configuration could not be written");
  }
  const bool any_cut = std::any_of(transfers.begin(), transfers.end(), [](const Transfer& t) { return t.cut; });
  // Transfers cut short fail by design: their errors are not shown.
  std::vector<std::string> command{"curl", "--no-progress-meter", "--parallel", "--parallel-immediate",
                                   "--parallel-max", std::to_string(kParallel), "--config", config.string()};
  if (any_cut) command.insert(command.end(), {"--stderr", "/dev/null"});
  auto run = bench::run_captured(command);
  if (!run && !any_cut) return std::unexpected(run.error());
  const std::string output = run ? run->output : std::string();
  std::multimap<std::string, std::pair<int, uint64_t>> results;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    at = end + 1;
    int code = 0;
    unsigned long long size = 0;
    char url[2048];
    if (std::sscanf(line.c_str(), "%d %llu %2047s", &code, &size, url) == 3) results.emplace(url, std::pair(code, size));
  }
  if (!any_cut && results.size() != transfers.size()) {
    return std::unexpected("curl reported " + std::to_string(results.size()) + " of " +
                           std::to_string(transfers.size()) + " transfers");
  }
  return results;
}

// Every result of the batch has status `code` and `size` bytes.
Expected expect_all(const std::multimap<std::string, std::pair<int, uint64_t>>& results, int code, uint64_t size,
                    const std::string& what) {
  for (const auto& [url, got] : results) {
    if (got.first != code || got.second != size) {
      return std::unexpected(what + ": " + url + " answered " + std::to_string(got.first) + " with " +
                             std::to_string(got.second) + " bytes, not " + std::to_string(code) + " with " +
                             std::to_string(size));
    }
  }
  return {};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Item {
  std::string id;
  std::string image_json;  // the image reference as the listing gave it
  std::string filename;
};

std::expected<std::vector<Item>, std::string> list_items(const ServedChild& child, size_t expected) {
  const auto answer = child.link().control(
      "\"type\":\"list_images\",\"sessionId\":\"" + child.session_id() + "\",\"cursor\":null,\"limit\":100", "list");
  auto page = pairing::parse_json(answer.body, pairing::JsonParseOptions{});
  const pairing::JsonValue* images = page && page->as_object() ? page->as_object()->find("images") : nullptr;
  if (images == nullptr || images->as_array() == nullptr) {
    return std::unexpected("list_images failed: " + answer.body.substr(0, 300));
  }
  std::vector<Item> items;
  for (const pairing::JsonValue& listed : *images->as_array()) {
    const pairing::JsonValue* image = listed.as_object() ? listed.as_object()->find("image") : nullptr;
    const pairing::JsonValue* name = listed.as_object() ? listed.as_object()->find("filename") : nullptr;
    const pairing::JsonValue* id = image && image->as_object() ? image->as_object()->find("id") : nullptr;
    auto json = image ? pairing::write_json(*image) : std::unexpected(pairing::JsonWriteError{});
    if (!id || !id->as_string() || !name || !name->as_string() || !json) {
      return std::unexpected("list_images listed an image without its reference: " + answer.body.substr(0, 300));
    }
    items.push_back({*id->as_string(), *json, *name->as_string()});
  }
  if (items.size() != expected) {
    return std::unexpected("list_images listed " + std::to_string(items.size()) + " of " + std::to_string(expected) +
                           " items");
  }
  return items;
}

// Previews of `items` at `resolution` for item i: the control requests, then the GETs of their
// bytes while the service still keeps them (a preview lives a minute, and the cache holds a few
// dozen). A busy machine can make the service answer "unavailable" (a render that waited too
// long) or "poster_unavailable" (ffmpeg past its time limit); those requests are sent again, as a
// phone would, a few times at most.
Expected previews(const ServedChild& child, const std::vector<const Item*>& items,
                  const std::vector<const char*>& resolutions, const fs::path& scratch) {
  std::vector<Transfer> asks;
  for (size_t i = 0; i < items.size(); ++i) {
    const fs::path body = scratch / ("preview-" + std::to_string(i) + ".json");
    std::ofstream(body) << "{\"version\":2,\"requestId\":\"p" << i << "\",\"type\":\"preview\","
                        << "\"sessionId\":\"" << child.session_id() << "\",\"image\":" << items[i]->image_json
                        << ",\"resolution\":\"" << resolutions[i] << "\"}";
    Transfer ask("/v1/control");
    ask.body = body;
    ask.output = scratch / ("ready-" + std::to_string(i) + ".json");
    asks.push_back(std::move(ask));
  }
  std::vector<Transfer> gets;
  std::map<std::string, uint64_t> sizes;
  std::vector<size_t> pending(asks.size());
  for (size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  for (int attempt = 1; !pending.empty(); ++attempt) {
    std::vector<Transfer> batch;
    for (size_t i : pending) batch.push_back(asks[i]);
    BRISVALE_TRY(run_batch(child.link(), batch, scratch / "asks.curl"));
    std::vector<size_t> again;
    for (size_t i : pending) {
      const std::string text = read_text(asks[i].output);
      auto ready = pairing::parse_json(text, pairing::JsonParseOptions{});
      const pairing::JsonObject* object = ready ? ready->as_object() : nullptr;
      const pairing::JsonValue* id = object ? object->find("previewId") : nullptr;
      const pairing::JsonValue* length = object ? object->find("byteLength") : nullptr;
      if (id && id->as_string() && length && length->as_unsigned()) {
        gets.emplace_back("/v1/previews/" + *id->as_string());
        sizes["https://localhost:" + child.link().port + gets.back().path] = *length->as_unsigned();
      } else if (attempt < 5 && (text.find("\"unavailable\"") != std::string::npos ||
                                 text.find("\"poster_unavailable\"") != std::string::npos)) {
        again.push_back(i);
      } else {
        return std::unexpected("a preview was not made: " + text.substr(0, 300));
      }
    }
    pending = std::move(again);
    if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const auto got = BRISVALE_TRY(run_batch(child.link(), gets, scratch / "gets.curl"));
  for (const auto& [url, answer] : got) {
    if (answer.first != 200 || answer.second != sizes[url]) {
      return std::unexpected("a preview GET answered " + std::to_string(answer.first) + " with " +
                             std::to_string(answer.second) + " bytes");
    }
  }
  return {};
}

// One round: every item's preview, each at the next resolution along, so that over three rounds
// every item is shown at every resolution; in groups of twice the transfers at once.
Expected preview_round(const ServedChild& child, const std::vector<Item>& items, int round, const fs::path& scratch) {
  constexpr size_t kGroup = 2 * kParallel;
  for (size_t first = 0; first < items.size(); first += kGroup) {
    std::vector<const Item*> group;
    std::vector<const char*> resolutions;
    for (size_t i = first; i < std::min(items.size(), first + kGroup); ++i) {
      group.push_back(&items[i]);
      resolutions.push_back(kResolutions[(i + static_cast<size_t>(round)) % std::size(kResolutions)]);
    }
    BRISVALE_TRY(previews(child, group, resolutions, scratch));
  }
  return {};
}

struct Video {
  std::string id;
  uint64_t size = 0;
};

// The burst: preview rounds, whole streams, range GETs, then streams and ranges closed mid-reply.
Expected burst(const ServedChild& child, const std::vector<Item>& items, const std::vector<Video>& videos,
               const Scale& scale, const fs::path& scratch) {
  for (int round = 0; round < scale.preview_rounds; ++round) BRISVALE_TRY(preview_round(child, items, round, scratch));
  const auto media = [&](const Video& v) { return "/v1/media/" + child.session_id() + "/" + v.id; };
  for (size_t v = 0; v < videos.size(); ++v) {
    std::vector<Transfer> streams(static_cast<size_t>(scale.streams) / videos.size(),
                                  Transfer(media(videos[v]), {"x-brisvale-stream: 1"}));
    const auto streamed = BRISVALE_TRY(run_batch(child.link(), streams, scratch / "streams.curl"));
    BRISVALE_TRY(expect_all(streamed, 206, videos[v].size, "whole streams"));
    std::vector<Transfer> ranges;
    for (int i = 0; i < scale.ranges / static_cast<int>(videos.size()); ++i) {
      const uint64_t start = (static_cast<uint64_t>(i) * (7ULL << 20) + 4096 * static_cast<uint64_t>(i)) %
                             (videos[v].size - kRangeBytes);
      ranges.emplace_back(media(videos[v]), std::vector<std::string>{"range: bytes=" + std::to_string(start) + "-" +
                                                                     std::to_string(start + kRangeBytes - 1)});
    }
    const auto ranged = BRISVALE_TRY(run_batch(child.link(), ranges, scratch / "ranges.curl"));
    BRISVALE_TRY(expect_all(ranged, 206, kRangeBytes, "range GETs"));
  }
  std::vector<Transfer> cut;
  for (int i = 0; i < scale.closed_mid_reply; ++i) {
    const Video& v = videos[static_cast<size_t>(i) % videos.size()];
    Transfer closed(media(v), {i % 2 == 0 ? std::string("x-brisvale-stream: 1")
                                          : "range: bytes=0-" + std::to_string(kRangeBytes - 1)});
    closed.cut = true;
    cut.push_back(std::move(closed));
  }
  const auto closed = BRISVALE_TRY(run_batch(child.link(), cut, scratch / "cut.curl"));
  for (const auto& [url, answer] : closed) {
    if (answer.first != 206 && answer.first != 0) {
      return std::unexpected("a transfer closed mid-reply answered " + std::to_string(answer.first));
    }
  }
  return {};
}

struct Fixture {
  fs::path photos;
  size_t items = 0;
  std::vector<std::string> video_names;
};

std::expected<Fixture, std::string> make_fixture(const fs::path& root, const Scale& scale) {
  Fixture fixture;
  fixture.photos = root / "Photos";
  // A photo's colour fields with light noise: a camera's decode size, files of a few MB.
  uint32_t seed = 7;
  const fx::Bytes jpeg = fx::encode_jpeg(
      fx::make_pixels(scale.photo_width, scale.photo_height, [&](uint32_t x, uint32_t y) {
        seed = seed * 1664525u + 1013904223u;
        return std::array<uint8_t, 3>{static_cast<uint8_t>(x / 16 + (seed >> 29)), static_cast<uint8_t>(y / 12),
                                      static_cast<uint8_t>((x + y) / 20 + (seed >> 30))};
      }),
      90);
  BRISVALE_TRY(bench::write_camera_photos(fixture.photos, jpeg, scale.photos));
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t width = scale.png_width + i;
    const fx::Bytes png = fx::encode_png_rgb(fx::quadrants(width, width * 3 / 4));
    const fs::path path = fixture.photos / ("drawing-" + std::to_string(i) + ".png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                static_cast<std::streamsize>(png.size()));
    if (!fs::exists(path)) return std::unexpected(path.string() + " could not be written");
  }
  const auto ffmpeg = desktop::find_ffmpeg();
  if (!ffmpeg) return std::unexpected(std::string("no ffmpeg to make the videos"));
  for (int v = 0; v < 2; ++v) {
    const std::string name = "clip-" + std::to_string(v) + ".mp4";
    // Noise keeps the encoder at its bit rate, so that the size follows from the length; a key
    // frame every second, as a phone's camera writes them, keeps a poster's seek short.
    BRISVALE_TRY(bench::run_captured({ffmpeg->string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                      "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=" + std::to_string(440 + 110 * v) + ":sample_rate=48000", "-t",
                                      std::to_string(scale.video_seconds), "-vf",
                                      "noise=alls=40:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-b:v", "32M",
                                      "-maxrate", "32M", "-bufsize", "16M", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                      "-shortest", (fixture.photos / name).string()}));
    if (fs::file_size(fixture.photos / name) <= kRangeBytes) {
      return std::unexpected(name + " is not larger than one range window");
    }
    fixture.video_names.push_back(name);
  }
  fixture.items = static_cast<size_t>(scale.photos) + 4 + 2;
  return fixture;
}

// One run: a served child, the burst, the idle; the child's resident size after it, in MiB.
std::expected<double, std::string> burst_run(const Fixture& fixture, const Scale& scale, const fs::path& data,
                                             ChildAllocator allocator, const std::vector<std::string>& environment) {
  fs::create_directories(data);
  // A cache of thumbnails of its own, so that no run finds what another (or the user) left.
  std::vector<std::string> child_environment = environment;
  child_environment.push_back("XDG_CACHE_HOME=" + (data / "cache").string());
  auto child = BRISVALE_TRY(ServedChild::start(data, fixture.photos, allocator, child_environment));
  const auto items = BRISVALE_TRY(list_items(child, fixture.items));
  std::vector<Video> videos;
  for (const std::string& name : fixture.video_names) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.filename == name; });
    if (it == items.end()) return std::unexpected(name + " is not listed");
    videos.push_back({it->id, fs::file_size(fixture.photos / name)});
  }
  BRISVALE_TRY(burst(child, items, videos, scale, data));
  std::this_thread::sleep_for(kIdle);
  const double kib = BRISVALE_TRY(child.resident_kib());
  BRISVALE_TRY(child.stop());
  std::error_code ignored;
  fs::remove_all(data, ignored);
  return kib / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--serve") {
    if (std::string(argv[4]) != kLibraryDefaults) bench::apply_program_allocator_settings();
    return serve(argv[2], argv[3]);
  }
  const bool quick = std::getenv("BRISVALE_BENCH_QUICK") != nullptr;
  const Scale scale = scale_for(quick);
  auto dir = platform::TempDir::create("bench-burst-memory-");
  if (!dir) return 1;
  bench::Report report("bench_burst_memory");
  const auto fixture = make_fixture(dir->path(), scale);
  if (!fixture) {
    std::fprintf(stderr, "the fixture could not be made: %s\n", fixture.error().c_str());
    return 1;
  }
  const double load = bench::load_average();
  // Ours and the anchor alternate, so that other work on the machine weighs on both alike; the
  // first failure of a side ends that side's measurement.
  std::vector<double> ours, anchor;
  std::optional<std::string> ours_problem, anchor_problem;
  for (int run = 0; run < bench::kMinRuns; ++run) {
    const auto one = [&](std::vector<double>& samples, std::optional<std::string>& problem, const char* side,
                         ChildAllocator allocator, const std::vector<std::string>& environment) {
      if (problem) return;
      const auto data = dir->path() / (std::string(side) + "-" + std::to_string(run));
      auto figure = burst_run(*fixture, scale, data, allocator, environment);
      if (!figure) {
        problem = "run " + std::to_string(run + 1) + ": " + figure.error();
        return;
      }
      std::printf("run %d %s: %.1f MiB resident after the idle\n", run + 1, side, *figure);
      std::fflush(stdout);
      samples.push_back(*figure);
    };
    one(ours, ours_problem, "ours", ChildAllocator::Program, {});
    one(anchor, anchor_problem, "anchor", ChildAllocator::LibraryDefaults, {"MALLOC_TRIM_THRESHOLD_=0"});
  }
  const auto figure = [](const std::vector<double>& samples,
                         const std::optional<std::string>& problem) -> std::expected<bench::Spread, std::string> {
    if (problem) return std::unexpected(*problem);
    return bench::spread_of(samples);
  };
  const std::string what = std::to_string(scale.photos) + " photos, 4 PNGs, 2 videos: " +
                           std::to_string(scale.preview_rounds) + "x previews, " + std::to_string(scale.streams) +
                           " streams, " + std::to_string(scale.ranges) + " ranges, " +
                           std::to_string(scale.closed_mid_reply) + " cut";
  report.add({"resident after a burst and 10 s idle, vs trim 0", "MiB", bench::Better::Lower, figure(ours, ours_problem),
              figure(anchor, anchor_problem), 1.5, load, true});
  report.add({"resident after a burst and 10 s idle", "MiB", bench::Better::Lower, figure(ours, ours_problem),
              std::nullopt, 96.0, load, true});
  std::printf("(%s)\n", what.c_str());
  return report.exit_code();
}
