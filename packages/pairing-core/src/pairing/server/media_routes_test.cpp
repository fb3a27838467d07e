// The GET routes on the running service against real files, with curl pinned to the desktop's
// certificate, ffprobe over HTTPS and the service's own test client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "pairing/server/router.h"
#include "pairing/test_support/command_output.h"
#include "pairing/test_support/control_bodies.h"
#include "pairing/test_support/fixed_body.h"
#include "pairing/test_support/hook_clock.h"
#include "pairing/test_support/test_service.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

using namespace std::chrono_literals;
using test_support::command_output;
using test_support::control_json;
using test_support::http_request;
using test_support::kFolder;
using test_support::kind_members;
using test_support::kSession;
namespace fs = std::filesystem;

// These tests drive the media, playback, preview, pairing and control routes of a service that
// really listens, and two further tests call the router directly. The fixture opens a store, pairs
// one device with kFolder and lays out pattern files, but leaves the service stopped so that a
// test can set the host's answers and the timeouts before start(). Replies are then compared with
// the files on disk. Streams are watched through the number of free media_streams permits: 8 when
// idle, one fewer for each running stream. The tests wait for that number to change instead of
// assuming when a job ends.
const std::string kOtherFolder = "fedcba9876543210fedcba9876543210";

// A file of `size` bytes of a fixed pseudo-random pattern.
void write_pattern_file(const fs::path& path, uint64_t size) {
  // Opening the stream creates the file, so a size of 0 still leaves an empty file although the
  // loop never runs.
  std::ofstream out(path, std::ios::binary);
  // The size is the seed: files of one size are identical on each run, and files of different
  // sizes hold different bytes. As the pattern does not simply repeat, a window taken from the
  // wrong offset shows up in a comparison.
  std::mt19937_64 bits(size);
  std::vector<char> block(1 << 20);
  for (uint64_t written = 0; written < size;) {
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      const uint64_t word = bits();
      std::memcpy(block.data() + i, &word, 8);
    }
    // A full 1 MiB block is generated each time, but the last write is cut to what is left. For
    // size 1000 only the first 1000 bytes of the block go out.
    const uint64_t n = std::min<uint64_t>(block.size(), size - written);
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
}

// Reads up to `length` bytes from `offset`. A window that runs past the end comes back shorter,
// because the string is cut to what was read: offset 990 and length 100 in a 1000-byte file give
// 10 bytes.
std::string file_bytes(const fs::path& path, uint64_t offset, uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The file must exist, since fs::file_size throws otherwise; curl_get checks for that first.
std::string whole_file(const fs::path& path) { return file_bytes(path, 0, fs::file_size(path)); }

// What one curl run left behind. The defaults, status 0 and exit code -1, remain when curl's
// output could not be read, so they match no expected reply.
struct CurlGet {
  unsigned status = 0;
  int exit_code = -1;
  std::string headers;  // lower-case names
  std::string body;
  // Looks for the name right after a line break, so "range" is not found inside "content-range".
  // The 3 skips the line break, the colon and the space, and the value ends at the carriage
  // return. A missing field gives "", which lets a test check for absence; `name` must be given in
  // lower case.
  std::string header(const std::string& name) const {
    const size_t at = headers.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 3;
    return headers.substr(from, headers.find('\r', from) - from);
  }
};

class MediaRoutesTest : public test_support::ServiceFixture {
 protected:
  // The base fixture goes first because the store needs its clock and the files need its
  // certificate and host. The three sizes are chosen for the range tests: 1000 bytes is easy to
  // count, 0 has no valid range, and 20 MiB is more than one buffered reply carries.
  void SetUp() override {
    ServiceFixture::SetUp();
    store_ = open_pairing_store(dir_.path(), clock_).value();
    test_support::write_text_file(dir_.path() / "cert.pem", certificate_.cert_pem);
    host_->answers()->folders = {kFolder, kOtherFolder};
    credential_ = pair_device({kFolder});
    write_pattern_file(dir_.path() / "small.bin", 1000);
    write_pattern_file(dir_.path() / "empty.bin", 0);
    write_pattern_file(dir_.path() / "twenty.bin", 20ULL << 20);
    host_->answers()->media = {{"small", dir_.path() / "small.bin"},
                    {"empty", dir_.path() / "empty.bin"},
                    {"twenty", dir_.path() / "twenty.bin"}};
  }
  // Runs the reverse of SetUp: the service stops before the fixture lets go of the store it was
  // started with. A test may already have called stop() itself.
  void TearDown() override {
    stop();
    store_.reset();
    ServiceFixture::TearDown();
  }

  // Pairs through the store, without the HTTP route, and returns the credential as text. The
  // invitation lasts 600 seconds and the credential 86400. Redeeming gives a result within a
  // result, hence the two value() calls: the outer one fails on an error, the inner one when the
  // token was not accepted.
  std::string pair_device(const std::vector<std::string>& folders) {
    auto invitation = store_->create_invitation(600, folders).value();
    auto device = store_->redeem_invitation(invitation.token.view(), "Phone", 86400).value().value();
    return std::string(device.credential.view());
  }
  // A credential starts with the device id, followed by a dot, so the part before the first dot is
  // the id the store and the preview cache use.
  std::string device_id_of(const std::string& credential) { return credential.substr(0, credential.find('.')); }

  std::string url(const std::string& path) { return "https://localhost:" + std::to_string(port()) + path; }

  // A GET with curl trusting only the desktop's certificate; `extra` are further arguments.
  CurlGet curl_get(const std::string& path, const std::string& extra = "", const std::string& credential = "") {
    // Both output files have fixed names, so two calls must not overlap within one test. They are
    // removed first because curl may fail before writing either, and an earlier reply would then
    // be taken for this one.
    const fs::path body = dir_.path() / "body.out";
    const fs::path headers = dir_.path() / "headers.out";
    fs::remove(body);
    fs::remove(headers);
    const std::string output = command_output(
        "curl -sS --max-time 60 --cacert " + (dir_.path() / "cert.pem").string() + " --resolve localhost:" +
        std::to_string(port()) + ":127.0.0.1 -H 'authorization: Bearer " +
        (credential.empty() ? credential_ : credential) + "' " + extra + " -o " + body.string() + " -D " +
        headers.string() + " -w '%{http_code} %{exitcode}' " + url(path) + " 2>/dev/null");
    CurlGet got;
    std::sscanf(output.c_str(), "%u %d", &got.status, &got.exit_code);
    if (fs::exists(headers)) {
      got.headers = "\n" + whole_file(headers);
      // This lowers the values as well as the names, so expected values have to be written in
      // lower case too.
      std::transform(got.headers.begin(), got.headers.end(), got.headers.begin(), [](char c) {
        return c == ':' ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      });
    }
    if (fs::exists(body)) got.body = whole_file(body);
    return got;
  }

  std::string media_path(const std::string& image) { return "/v1/media/" + kSession + "/" + image; }

  // Declared before store_, so the directory object is destroyed after the fixture's own hold on
  // the store that lives in it.
  platform::TempDir dir_ = std::move(platform::TempDir::create("pairing-media-").value());
  std::shared_ptr<PairingStore> store_;
  std::string credential_;
};

// Runs each Range form through curl and checks the status, the window named in the reply and the
// bytes themselves, then sends one malformed Range with the raw client.
TEST_F(MediaRoutesTest, CurlRangesGiveTheirWindowOrTheRightRefusal) {
  start(test_support::roomy_timeouts(), store_);
  const fs::path small = dir_.path() / "small.bin";
  struct Case {
    std::string image;
    std::string range;  // the Range header, none when empty
    unsigned status;
    std::string content_range;
    uint64_t offset = 0;  // of the body in the file
    uint64_t length = 0;
  };
  const std::vector<Case> cases = {
      {"small", "", 206, "bytes 0-999/1000", 0, 1000},
      {"small", "bytes=0-9", 206, "bytes 0-9/1000", 0, 10},
      {"small", "bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
      {"small", "bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"small", "bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"small", "bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      {"small", "bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"small", "bytes=1000-", 416, "bytes */1000"},
      {"small", "bytes=5-1", 416, "bytes */1000"},
      {"small", "bytes=abc", 416, "bytes */1000"},
      {"empty", "", 416, "bytes */0"},
      {"empty", "bytes=0-0", 416, "bytes */0"},
      // Without a Range the window stops at the buffered limit.
      {"twenty", "", 206, "bytes 0-16777215/20971520", 0, 16777216},
  };
  for (const Case& c : cases) {
    const std::string label = c.image + " [" + c.range + "]";
    const CurlGet got = curl_get(media_path(c.image), c.range.empty() ? "" : "-H 'range: " + c.range + "'");
    EXPECT_EQ(got.status, c.status) << label;
    EXPECT_EQ(got.header("content-range"), c.content_range) << label;
    if (c.status == 206) {
      EXPECT_EQ(got.exit_code, 0) << label;
      EXPECT_EQ(got.header("accept-ranges"), "bytes") << label;
      EXPECT_EQ(got.header("cache-control"), "no-store") << label;
      EXPECT_EQ(got.header("x-content-type-options"), "nosniff") << label;
      EXPECT_EQ(got.header("content-type"), "video/mp4") << label;
      const fs::path file = dir_.path() / (c.image + ".bin");
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
      EXPECT_TRUE(got.body == file_bytes(file, c.offset, c.length)) << label;
    } else {
      EXPECT_EQ(got.body, "{}") << label;
    }
  }
  // A Range holding a byte above 0x7E is refused before any job, without a size.
  const size_t calls = static_cast<size_t>(host_->calls.load());
  auto client = open_client();
  auto raw = client->request(http_request("GET", media_path("small"),
                                          "authorization: Bearer " + credential_ + "\r\nrange: bytes=\x80-1\r\n"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->result_int(), 416u);
  // Unlike the 416 replies above, this one has no content-range, since the file's size was never
  // looked up.
  EXPECT_EQ(std::string((*raw)["content-range"]), "");
  EXPECT_EQ(static_cast<size_t>(host_->calls.load()), calls);
}

// A malformed path, an unknown name and a file the device may not see must give the same status
// and body, so that a reply does not tell a device whether something it has no right to exists.
TEST_F(MediaRoutesTest, PathsThatNameNothingAreAllTheSame404) {
  start(test_support::roomy_timeouts(), store_);
  // Paired with the other folder only, so its credential is valid but gives no right to the
  // session's files.
  const std::string other_device = pair_device({kOtherFolder});
  struct Case {
    std::string path;
    std::string credential;
  };
  // The entries cover missing, extra and dotted path parts, unknown sessions and images, playback
  // names in the wrong case or with seven digits, and preview ids that are empty, 65 characters
  // long, dotted or simply not cached. An empty credential stands for the fixture's own device.
  const std::vector<Case> cases = {
      {"/v1/media/" + kSession, ""},
      {"/v1/media/" + kSession + "/", ""},
      {"/v1/media/" + kSession + "/.small", ""},
      {"/v1/media/" + kSession + "/small/more", ""},
      {"/v1/media/session-nowhere/small", ""},
      {"/v1/media/" + kSession + "/unknown", ""},
      {media_path("small"), other_device},  // a folder the device may not see
      {"/v1/play/" + kSession + "/small", ""},
      {"/v1/play/" + kSession + "/small/a/index.m3u8", ""},
      {"/v1/play/" + kSession + "/small/INDEX.M3U8", ""},
      {"/v1/play/" + kSession + "/small/1.TS", ""},
      {"/v1/play/" + kSession + "/small/1234567.ts", ""},
      {"/v1/play/" + kSession + "/small/index.m3u8", other_device},
      {"/v1/previews/", ""},
      {"/v1/previews/" + std::string(65, 'a'), ""},
      {"/v1/previews/a.b", ""},
      {"/v1/previews/unknown", ""},
  };
  for (const Case& c : cases) {
    const CurlGet got = curl_get(c.path, "", c.credential);
    EXPECT_EQ(got.status, 404u) << c.path;
    EXPECT_EQ(got.body, "{}") << c.path;
  }
  // A credential that names no device is the exception: it gets 401, even for a file that exists.
  EXPECT_EQ(curl_get(media_path("small"), "", "nobody.x").status, 401u);
}

// Puts previews straight into the service's cache and checks the three conditions for serving one:
// the right device, a folder that device may see, and an expiry that has not been reached.
TEST_F(MediaRoutesTest, PreviewsAreServedOnlyToTheirDeviceWhileTheyLast) {
  start(test_support::roomy_timeouts(), store_);
  // This device shares the folder with the first one, so its 404 below can only come from the
  // preview belonging to another device.
  const std::string other_device = pair_device({kFolder});
  // The zero byte in the middle would expose a body handled as a zero-terminated string.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0xff, 0xd8, 0xff, 0x00, 0x7f});
  const int64_t now = clock_->now();
  auto& cache = *service_->shared->preview_cache;
  const std::string device = device_id_of(credential_);
  ASSERT_EQ(cache.insert("mine", CachedPhonePreview{device, kFolder, "image/jpeg", bytes, now + 60}, now),
            PreviewCacheInsert::Stored);
  // The entry belongs to the right device but lies in a folder it was not paired with, so owning a
  // preview is not enough to read it.
  ASSERT_EQ(cache.insert("elsewhere", CachedPhonePreview{device, "00000000000000000000000000000000", "image/webp",
                                                         bytes, now + 60},
                         now),
            PreviewCacheInsert::Stored);
  // Fetched twice because reading a preview must not use it up.
  for (int i = 0; i < 2; ++i) {
    const CurlGet got = curl_get("/v1/previews/mine");
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.header("content-type"), "image/jpeg");
    EXPECT_EQ(got.body, std::string(bytes->begin(), bytes->end()));
  }
  EXPECT_EQ(curl_get("/v1/previews/mine", "", other_device).status, 404u);
  EXPECT_EQ(curl_get("/v1/previews/elsewhere").status, 404u);
  // The expiry itself is already too late: an entry that expires at now + 60 is refused when the
  // clock reads exactly now + 60.
  clock_->set(now + 60);  // the second of its expiry
  EXPECT_EQ(curl_get("/v1/previews/mine").status, 404u);
}

// Playback replies are whole files with status 200. The playlist request asks for bytes 0-3 and
// must still get the full text, not four bytes with a 206.
TEST_F(MediaRoutesTest, PlaybackServesPlaylistAndSegmentsAndIgnoresRange) {
  const fs::path hls = dir_.path() / "hls";
  fs::create_directories(hls);
  test_support::write_text_file(hls / "index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n0.ts\n");
  test_support::write_text_file(hls / "0.ts", std::string(376, 'G'));
  host_->answers()->hls_dir = hls;
  start(test_support::roomy_timeouts(), store_);
  const std::string base = "/v1/play/" + kSession + "/small/";
  const CurlGet playlist = curl_get(base + "index.m3u8", "-H 'range: bytes=0-3'");
  EXPECT_EQ(playlist.status, 200u);
  EXPECT_EQ(playlist.header("content-type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(playlist.header("cache-control"), "no-store");
  EXPECT_EQ(playlist.body, whole_file(hls / "index.m3u8"));
  // The file on disk is 0.ts, yet 000000.ts finds it: a segment is looked up by its number, not by
  // the spelling in the URL.
  const CurlGet segment = curl_get(base + "000000.ts");
  EXPECT_EQ(segment.status, 200u);
  EXPECT_EQ(segment.header("content-type"), "video/mp2t");
  EXPECT_EQ(segment.body, whole_file(hls / "0.ts"));
  EXPECT_EQ(curl_get(base + "7.ts").status, 404u);  // past the end
  // Switched while the service runs. A host that cannot provide playback now gives 503 with an
  // error body, unlike the plain 404 for a segment that does not exist.
  host_->hls_unavailable = true;
  const CurlGet unavailable = curl_get(base + "index.m3u8");
  EXPECT_EQ(unavailable.status, 503u);
  EXPECT_NE(unavailable.body.find("\"code\":\"unavailable\""), std::string::npos);
}

// Every kind of reply, as a client we did not write receives it: each head names its fields in
// lower case, the length among them.
TEST_F(MediaRoutesTest, EveryReplyHeadNamesItsFieldsInLowerCase) {
  const fs::path hls = dir_.path() / "hls";
  fs::create_directories(hls);
  test_support::write_text_file(hls / "index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n0.ts\n");
  test_support::write_text_file(hls / "0.ts", std::string(376, 'G'));
  host_->answers()->hls_dir = hls;
  start(test_support::roomy_timeouts(), store_);
  auto preview = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0xff, 0xd8, 0xff});
  const int64_t now = clock_->now();
  ASSERT_EQ(service_->shared->preview_cache->insert(
                "shown", CachedPhonePreview{device_id_of(credential_), kFolder, "image/jpeg", preview, now + 60}, now),
            PreviewCacheInsert::Stored);

  const std::string bearer = "authorization: Bearer " + credential_ + "\r\n";
  const std::string json = "content-type: application/json\r\n";
  // One token serves both pairing cases: the first uses it up, so the same request sent again gets
  // 401. Those two cases must stay in this order.
  const std::string token = std::string(store_->create_invitation(600, {kFolder}).value().token.view());
  const std::string play = "/v1/play/" + kSession + "/small/";
  struct Case {
    std::string name;
    std::string request;
    std::string status;
  };
  // "connection: close" asks the service to end the connection after its reply, so that each
  // exchange comes to an end by itself.
  auto get = [&](const std::string& path, const std::string& headers = "") {
    return http_request("GET", path, bearer + headers + "connection: close\r\n");
  };
  auto post = [&](const std::string& path, const std::string& headers, const std::string& body) {
    return http_request("POST", path, headers + "connection: close\r\n", body);
  };
  // Some cases also show which check wins. A foreign origin gives 403 although the body "{}" is no
  // valid control message, and HEAD gives 405 although it carries no credential. The range
  // starting at 5000 is refused because small.bin has only 1000 bytes.
  const std::vector<Case> cases = {
      {"pair", post("/v1/pair", json, R"({"version":2,"deviceName":"Phone","pairingToken":")" + token + "\"}"), "200"},
      {"pair refused", post("/v1/pair", json, R"({"version":2,"deviceName":"Phone","pairingToken":")" + token + "\"}"),
       "401"},
      {"control", post("/v1/control", json + bearer, control_json(kind_members("list_sessions"))), "200"},
      {"control without credential", post("/v1/control", json, control_json(kind_members("list_sessions"))), "401"},
      {"control with origin", post("/v1/control", json + bearer + "origin: https://example.test\r\n", "{}"), "403"},
      {"control with query", post("/v1/control?x=1", json + bearer, "{}"), "400"},
      {"control wrong type", post("/v1/control", "content-type: text/plain\r\n" + bearer, "{}"), "400"},
      {"control by GET", get("/v1/control"), "405"},
      {"HEAD", http_request("HEAD", "/v1/control", "connection: close\r\n"), "405"},
      {"media", get(media_path("small")), "206"},
      {"media window", get(media_path("small"), "range: bytes=0-9\r\n"), "206"},
      {"media refused range", get(media_path("small"), "range: bytes=5000-\r\n"), "416"},
      {"media unknown", get(media_path("unknown")), "404"},
      {"media streamed", get(media_path("small"), "x-brisvale-stream: 1\r\n"), "206"},
      {"preview", get("/v1/previews/shown"), "200"},
      {"playlist", get(play + "index.m3u8"), "200"},
      {"segment", get(play + "000000.ts"), "200"},
  };
  const fs::path request_file = dir_.path() / "request";
  for (const Case& c : cases) {
    test_support::write_text_file(request_file, c.request);
    const std::string reply =
        test_support::openssl_exchange(port(), (dir_.path() / "cert.pem").string(), request_file.string());
    const size_t head_end = reply.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.name << ": " << reply;
    // The + 2 keeps the line break of the last field, which the loop below needs in order to end.
    // Without it the last search would return npos, and npos + 2 wraps round to 1, so the walk
    // would start over.
    const std::string head = reply.substr(0, head_end + 2);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + c.status + " ")) << c.name << ": " << head;
    EXPECT_NE(head.find("\r\ncontent-length: "), std::string::npos) << c.name << ": " << head;
    // Starts after the status line and moves from one line start to the next. After the last field
    // `line` equals head.size() and the loop stops.
    for (size_t line = head.find("\r\n") + 2; line < head.size(); line = head.find("\r\n", line) + 2) {
      const std::string name = head.substr(line, head.find(':', line) - line);
      EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
          << c.name << ": " << name;
    }
  }
}

// A device paired with kFolder and the shared state of a service that does not listen, for calling
// the router directly.
struct RouterSetup {
  // Declared first and so destroyed last, after the host and the shared state that work with the
  // store in this directory.
  platform::TempDir dir;
  RedeemedDevice device;
  std::shared_ptr<test_support::FakeHost> host;
  std::shared_ptr<ServiceShared> shared;
};

// Builds the same kind of state a running service has, with its own store, fake host and job pool,
// but opens no port. The given clock drives both the store and the service, so a test can steer
// the time or hook into its reading.
RouterSetup router_setup(const std::shared_ptr<const platform::Clock>& clock) {
  RouterSetup setup{std::move(platform::TempDir::create("pairing-router-").value()), {}, nullptr, nullptr};
  std::shared_ptr<PairingStore> store = open_pairing_store(setup.dir.path(), clock).value();
  auto invitation = store->create_invitation(600, {kFolder}).value();
  setup.device = std::move(store->redeem_invitation(invitation.token.view(), "Phone", 86400).value().value());
  setup.host = std::make_shared<test_support::FakeHost>();
  setup.host->answers()->folders = {kFolder};
  setup.shared = assemble_service_shared(service_config_for("desktop-0123456789abcdef", {}, 0),
                                         ServiceParts{store, setup.host, clock},
                                         std::make_shared<platform::BlockingPool>("test-job"));
  return setup;
}

// A stream whose reader takes nothing fills the socket and the channel, and its job then waits for
// room. Neither the stop nor the connection's lifetime waits for it: the connection is cut, the
// job sees its reader gone and gives its stream permit back.
TEST_F(MediaRoutesTest, StopAndLifetimeCutAStreamThatNobodyReads) {
  for (const bool by_stop : {true, false}) {
    const std::string label = by_stop ? "stop" : "lifetime";
    ServiceTimeouts timeouts = test_support::roomy_timeouts();
    if (!by_stop) timeouts.connection_lifetime = 8s;
    start(timeouts, store_);
    // Holds the shared state itself, because the permits are still counted after stop() has ended
    // the service.
    const std::shared_ptr<const ServiceShared> shared = service_->shared;
    auto client = open_client();
    // The 20 MiB file is meant to be more than the buffers on the way can take, so the job cannot
    // finish while nobody reads.
    ASSERT_FALSE(client->send(http_request("GET", media_path("twenty"),
                                           "authorization: Bearer " + credential_ + "\r\nx-brisvale-stream: 1\r\n")));
    ASSERT_TRUE(test_support::eventually([&] { return shared->media_streams.available() == 7; })) << label;
    std::this_thread::sleep_for(1s);  // the socket's buffers and the channel fill up
    // Still 7 after a second: the job is waiting and has not run to its end, so what follows tests
    // a blocked stream.
    EXPECT_EQ(shared->media_streams.available(), 7u) << label;
    if (by_stop) {
      // A stop that waited for the job would wait for its stall limit (120 s).
      const auto begun = std::chrono::steady_clock::now();
      stop();
      EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s) << label;
    }
    // Still nothing read: the permit comes back all the same, then the socket turns out closed.
    EXPECT_TRUE(test_support::eventually([&] { return shared->media_streams.available() == 8; })) << label;
    const auto ending = client->wait_for_end(false, 30s);
    EXPECT_TRUE(ending.ended) << label;
    EXPECT_LT(ending.bytes, 20u << 20) << label;
    stop();
  }
}

// A preview reply shares the cached bytes instead of copying them: the head counts them, and the
// connection is handed the very buffer the cache holds.
TEST(MediaRouteJobs, APreviewReplySharesTheCachedBytes) {
  auto clock = std::make_shared<platform::ManualClock>(1'700'000'000);
  RouterSetup setup = router_setup(clock);
  const RedeemedDevice& device = setup.device;
  const std::shared_ptr<ServiceShared>& shared = setup.shared;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(100000, 0x5a));
  ASSERT_EQ(shared->preview_cache->insert(
                "p1", CachedPhonePreview{device.device_id, kFolder, "image/webp", bytes, clock->now() + 60}, clock->now()),
            PreviewCacheInsert::Stored);
  const std::string path = "/v1/previews/p1";
  boost::beast::http::request<boost::beast::http::string_body> request{boost::beast::http::verb::get, path, 11};
  request.set(boost::beast::http::field::authorization, "Bearer " + std::string(device.credential.view()));
  test_support::FixedBody body("");
  std::shared_ptr<const std::vector<uint8_t>> shared_body;
  // The fourth member of PhoneRequest points to where the handler leaves the shared buffer. The
  // response's own body then stays empty while content-length says 100000, so whoever sends the
  // reply has to send that buffer after the head.
  const HttpResponse response = test_support::run_to_end(
      handle_request(PhoneRequest{request, body, nullptr, &shared_body}, path, *shared));
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response.body(), "");
  EXPECT_EQ(std::string(response["content-length"]), "100000");
  // Compares addresses, not contents: a copy with equal bytes would fail here.
  EXPECT_EQ(shared_body.get(), bytes.get());
}

using test_support::HookClock;

// Jobs refused because of a stop surface differently by route: media answers 404, playback 503.
// The host must not have been called for either.
TEST(MediaRouteJobs, AJobThatCannotStartIs404ForMediaAnd503ForPlayback) {
  auto clock = std::make_shared<HookClock>();
  RouterSetup setup = router_setup(clock);
  const RedeemedDevice& device = setup.device;
  const std::shared_ptr<test_support::FakeHost>& host = setup.host;
  const std::shared_ptr<ServiceShared>& shared = setup.shared;
  // The stop comes while the credential is checked: that job still answers, the route's job is
  // not started.
  clock->hook = [&] { shared->jobs.set_stopping(); };
  for (const auto& [path, status] : std::vector<std::pair<std::string, unsigned>>{
           {"/v1/media/" + kSession + "/small", 404}, {"/v1/play/" + kSession + "/small/index.m3u8", 503}}) {
    boost::beast::http::request<boost::beast::http::string_body> request{boost::beast::http::verb::get, path, 11};
    request.set(boost::beast::http::field::authorization, "Bearer " + std::string(device.credential.view()));
    test_support::FixedBody body("");
    const HttpResponse response = test_support::run_to_end(handle_request(PhoneRequest{request, body}, path, *shared));
    EXPECT_EQ(response.result_int(), status) << path;
  }
  EXPECT_EQ(host->calls.load(), 0);
  // The hook refers to this test's locals, so it is cleared before they go away.
  clock->hook = nullptr;
}

// Tests with 64 MiB files, many streams or outside tools. stall_limit_ is copied into the
// service's configuration through tweak(), so a test that wants another limit sets it before
// start(). The default of 120 seconds keeps the stall limit from ending streams in tests about
// something else.
class MediaSlowTest : public MediaRoutesTest {
 protected:
  void tweak(ServiceConfig& config) override { config.stream_stall_limit = stall_limit_; }
  std::chrono::milliseconds stall_limit_ = 120s;
};

// With the header value "1" a reply carries all 67108864 bytes, far past the 16 MiB of a buffered
// one.
TEST_F(MediaSlowTest, A64MiBStreamIsByteIdenticalAndAStreamHeaderOfAnotherValueIsBuffered) {
  write_pattern_file(dir_.path() / "big.bin", 64ULL << 20);
  host_->answers()->media["big"] = dir_.path() / "big.bin";
  start(test_support::roomy_timeouts(), store_);
  const CurlGet streamed = curl_get(media_path("big"), "-H 'x-brisvale-stream: 1'");
  EXPECT_EQ(streamed.status, 206u);
  EXPECT_EQ(streamed.exit_code, 0);
  EXPECT_EQ(streamed.header("content-range"), "bytes 0-67108863/67108864");
  EXPECT_EQ(streamed.header("content-length"), "67108864");
  // The length is known beforehand, so a streamed reply is sent with content-length and not in
  // chunks.
  EXPECT_EQ(streamed.header("transfer-encoding"), "");
  EXPECT_TRUE(streamed.body == whole_file(dir_.path() / "big.bin"));
  // A Range works on a stream too: 1262143 - 1000 + 1 = 1261144 bytes.
  const CurlGet window = curl_get(media_path("big"), "-H 'x-brisvale-stream: 1' -H 'range: bytes=1000-1262143'");
  EXPECT_EQ(window.header("content-range"), "bytes 1000-1262143/67108864");
  EXPECT_TRUE(window.body == file_bytes(dir_.path() / "big.bin", 1000, 1261144));
  // Only the exact value "1" asks for a stream. Near misses such as "01" fall back to the buffered
  // window, which ends at 16777215.
  for (const std::string value : {"true", "11", "01"}) {
    const CurlGet buffered = curl_get(media_path("big"), "-H 'x-brisvale-stream: " + value + "'");
    EXPECT_EQ(buffered.header("content-range"), "bytes 0-16777215/67108864") << value;
  }
  EXPECT_TRUE(test_support::eventually([&] { return service_->shared->media_streams.available() == 8; }));
}

// Access is checked while a stream runs, not just at its start: withdrawing it midway must end the
// transfer early.
TEST_F(MediaSlowTest, RevokingTheDeviceOrClosingTheFolderCutsTheStreamShort) {
  write_pattern_file(dir_.path() / "big.bin", 64ULL << 20);
  host_->answers()->media["big"] = dir_.path() / "big.bin";
  start(test_support::roomy_timeouts(), store_);
  struct Case {
    const char* name;
    std::function<void()> withdraw;
  };
  // A copy, because credential_ is replaced for the second case while the first case still has to
  // revoke the original device.
  const std::string first_device = credential_;
  const Case cases[] = {
      {"revoked", [&] { ASSERT_TRUE(store_->revoke_device(device_id_of(first_device)).value()); }},
      {"folder closed", [&] { host_->remove_folder(kFolder); }},
  };
  for (const Case& c : cases) {
    // The first case revoked the earlier device, so the second needs a new one that still has
    // access until its folder is closed.
    if (std::string(c.name) == "folder closed") credential_ = pair_device({kFolder});
    // At this rate the whole file takes over a minute, so a stream the withdrawal did not cut
    // would run on to the end.
    CurlGet got;
    // curl_get blocks until the transfer ends, so it runs in a thread of its own. `got` may be
    // read only after the join.
    std::thread reader([&] { got = curl_get(media_path("big"), "-H 'x-brisvale-stream: 1' --limit-rate 1M"); });
    // Withdrawn once the stream runs and its first bytes have reached the reader.
    const fs::path body = dir_.path() / "body.out";
    // The body file does not exist until curl writes it, hence the error code: on failure
    // file_size returns the largest value, which would pass as > 0 without the last check.
    const bool streaming = test_support::eventually([&] {
      std::error_code ignored;
      return service_->shared->media_streams.available() == 7 && fs::file_size(body, ignored) > 0 && !ignored;
    });
    // EXPECT and not ASSERT: returning here would destroy a thread that was not joined, which ends
    // the whole program.
    EXPECT_TRUE(streaming) << c.name;
    c.withdraw();
    reader.join();
    // The head had gone out before the withdrawal, so the status stays 206 and just curl's exit
    // code tells that the body is incomplete.
    EXPECT_EQ(got.status, 206u) << c.name;
    EXPECT_NE(got.exit_code, 0) << c.name;  // a partial transfer, never a success
    EXPECT_LT(got.body.size(), 64ULL << 20) << c.name;
    EXPECT_TRUE(got.body == file_bytes(dir_.path() / "big.bin", 0, got.body.size())) << c.name;
    EXPECT_TRUE(test_support::eventually([&] { return service_->shared->media_streams.available() == 8; })) << c.name;
  }
}

TEST_F(MediaSlowTest, AReaderThatStopsFreesItsStreamAfterTheStallLimit) {
  // Has to come before start(), which is when the limit enters the configuration.
  stall_limit_ = 3s;
  write_pattern_file(dir_.path() / "big.bin", 64ULL << 20);
  host_->answers()->media["big"] = dir_.path() / "big.bin";
  start(test_support::roomy_timeouts(), store_);
  auto client = open_client();
  ASSERT_FALSE(client->send(http_request("GET", media_path("big"),
                                         "authorization: Bearer " + credential_ + "\r\nx-brisvale-stream: 1\r\n")));
  EXPECT_TRUE(test_support::eventually([&] { return service_->shared->media_streams.available() == 7; }));
  // Nothing is read: the socket buffers fill, then the channel, then the stall limit ends the job.
  EXPECT_TRUE(test_support::eventually([&] { return service_->shared->media_streams.available() == 8; }, 60s));
}

// Eight streams take all permits. A ninth is turned away with 503, while buffered media and
// control requests, which need no permit, go on working.
TEST_F(MediaSlowTest, TheNinthStreamIs503WhileControlRequestsStillSucceed) {
  write_pattern_file(dir_.path() / "big.bin", 64ULL << 20);
  host_->answers()->media["big"] = dir_.path() / "big.bin";
  start(test_support::roomy_timeouts(), store_);
  const std::string request =
      http_request("GET", media_path("big"), "authorization: Bearer " + credential_ + "\r\nx-brisvale-stream: 1\r\n");
  // Keeps the clients alive: their connections must stay open and unread for the permits to stay
  // taken.
  std::vector<std::unique_ptr<test_support::TestClient>> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(open_client());
    ASSERT_FALSE(readers.back()->send(request));
  }
  ASSERT_TRUE(test_support::eventually([&] { return service_->shared->media_streams.available() == 0; }));
  const CurlGet ninth = curl_get(media_path("big"), "-H 'x-brisvale-stream: 1'");
  EXPECT_EQ(ninth.status, 503u);
  EXPECT_NE(ninth.body.find("\"code\":\"unavailable\""), std::string::npos);
  EXPECT_EQ(curl_get(media_path("small")).status, 206u);
  test_support::write_text_file(dir_.path() / "control.json", control_json(kind_members("list_sessions")));
  // -w puts the status on a line of its own after the body, which is why the check looks for
  // "\n200" at the end.
  const std::string listed = command_output(
      "curl -sS --max-time 60 --cacert " + (dir_.path() / "cert.pem").string() + " --resolve localhost:" +
      std::to_string(port()) + ":127.0.0.1 -H 'content-type: application/json' -H 'authorization: Bearer " +
      credential_ + "' --data-binary @" + (dir_.path() / "control.json").string() + " -w '\\n%{http_code}' " +
      url("/v1/control"));
  EXPECT_TRUE(listed.ends_with("\n200")) << listed;
}

// Has a real player library read the stream, with the certificate check switched on and the
// credential sent as a header.
TEST_F(MediaSlowTest, FfprobeReadsH264ThroughThePinnedPlaylist) {
  const fs::path hls = dir_.path() / "hls";
  fs::create_directories(hls);
  // "made" is printed only if ffmpeg succeeds; otherwise its error text is in the output and
  // appears in the failure message.
  const std::string made = command_output(
      "cd " + hls.string() +
      " && ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=4:size=320x240:rate=25 -c:v libx264 -pix_fmt yuv420p "
      "-f hls -hls_time 2 -hls_playlist_type vod -hls_segment_filename '%d.ts' index.m3u8 2>&1 && echo made");
  ASSERT_NE(made.find("made"), std::string::npos) << made;
  host_->answers()->hls_dir = hls;
  start(test_support::roomy_timeouts(), store_);
  const std::string base = url("/v1/play/" + kSession + "/small/");
  const std::string probe_args = "ffprobe -v error -ca_file " + (dir_.path() / "cert.pem").string() +
                                 " -tls_verify 1 -headers 'Authorization: Bearer " + credential_ +
                                 "\r\n' -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 ";
  // ffprobe resolves localhost itself; the service listens on 127.0.0.1 only.
  const std::string playlist = command_output(probe_args + "'" + base + "index.m3u8' 2>&1");
  // The playlist text names no codec, so finding h264 means that ffprobe also fetched a segment
  // through it.
  EXPECT_NE(playlist.find("h264"), std::string::npos) << playlist;
  const std::string segment = command_output(probe_args + "'" + base + "0.ts' 2>&1");
  EXPECT_NE(segment.find("h264"), std::string::npos) << segment;
}

}  // namespace
}  // namespace brisvale::pairing
