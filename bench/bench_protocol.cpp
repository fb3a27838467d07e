// Times the phone protocol's hot paths: decoding and checking a 1000-operation apply_batch
// request, and encoding a 100-image page reply. Each figure (the median of five rounds) is printed
// beside its anchor, the plain Boost.JSON parse or serialization of the same text measured in the
// same run.
// BRISVALE_BENCH_SMALL=1 runs a few iterations, to check that the program runs.
#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "pairing/protocol/json_write.h"
#include "pairing/protocol/reply_encoders.h"
#include "pairing/protocol/request_envelope.h"
#include "bench_report.h"

namespace {

using brisvale::pairing::ImageKind;
using brisvale::pairing::ImagePage;
using brisvale::pairing::ListedImage;

const std::string kSource = "0123456789abcdef0123456789abcdef";

std::string hex32(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

std::string batch_body(unsigned operations) {
  std::string ops;
  for (unsigned i = 0; i < operations; ++i) {
    if (i) ops += ',';
    ops += "{\"id\":\"op-" + std::to_string(i) + "\",\"decision\":{\"image\":{\"source\":{\"kind\":\"computer\",\"id\":\"" +
           kSource + "\"},\"id\":\"" + hex32(i) + "\"},\"revision\":1,\"expectedImageRevision\":\"rev-" + std::to_string(i * 7) +
           "\",\"action\":\"" + (i % 3 == 0 ? "keep" : "delete") + "\",\"destination\":" +
           (i % 3 == 0 ? "{\"kind\":\"folder\",\"id\":\"Trips\"}" : "null") + "}}";
  }
  return "{\"version\":2,\"requestId\":\"r-1\",\"type\":\"apply_batch\",\"batch\":{\"id\":\"batch-1\",\"sessionId\":"
         "\"session-" + kSource + "\",\"source\":{\"kind\":\"computer\",\"id\":\"" + kSource +
         "\"},\"expectedSessionRevision\":42,\"confirmedAt\":\"2024-05-01T10:00:00Z\",\"operations\":[" + ops + "]}}";
}

ImagePage image_page(unsigned images) {
  ImagePage page;
  for (unsigned i = 0; i < images; ++i) {
    ListedImage image;
    image.image.source.id = kSource;
    image.image.id = hex32(i);
    image.filename = "IMG_" + std::to_string(1000 + i) + ".JPG";
    image.revision = hex32(i * 13);
    image.width = 4032;
    image.height = 3024;
    image.size_bytes = 3000000 + i;
    if (i % 10 == 0) {
      image.kind = ImageKind::Video;
      image.container = "mp4";
      image.playable = true;
      image.duration_ms = 12000;
    }
    page.images.push_back(std::move(image));
  }
  page.next_cursor = "cursor-100";
  page.total_count = 5000;
  return page;
}

double thread_cpu_micros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The thread's CPU time per call, over five rounds of `iterations` calls each: on a shared machine
// this is steadier than the wall clock, which also counts the time other processes hold the core.
template <typename F>
brisvale::bench::Spread micros_per_call(int iterations, F&& f) {
  f();  // warm up
  return *brisvale::bench::sample_runs(5, [&]() -> std::expected<double, std::string> {
    const double start = thread_cpu_micros();
    for (int i = 0; i < iterations; ++i) f();
    return (thread_cpu_micros() - start) / iterations;
  });
}

}  // namespace

int main() {
  const std::string body = batch_body(1000);
  if (body.size() > brisvale::pairing::kMaxControlBodyBytes) {
    std::fprintf(stderr, "batch body of %zu bytes exceeds the limit\n", body.size());
    return 1;
  }
  if (!brisvale::pairing::decode_request_envelope(body)) {
    std::fprintf(stderr, "batch body refused\n");
    return 1;
  }
  const bool small = std::getenv("BRISVALE_BENCH_SMALL") != nullptr;
  const int decodes = small ? 3 : 100;
  const int encodes = small ? 3 : 1000;
  using brisvale::bench::Better;
  brisvale::bench::Report report("bench_protocol");
  size_t sink = 0;
  const auto decode_us = micros_per_call(decodes, [&] {
    auto envelope = brisvale::pairing::decode_request_envelope(body);
    sink += envelope->request_id.size();
  });
  const auto parse_anchor_us = micros_per_call(decodes, [&] { sink += boost::json::parse(body).as_object().size(); });
  report.add({"apply_batch decode+check, 1000 ops (" + std::to_string(body.size()) + " B) vs Boost.JSON parse",
              "us CPU", Better::Lower, decode_us, parse_anchor_us, 1.3});

  const ImagePage page = image_page(100);
  std::string reply_text;
  // The service writes the images reply straight into its text.
  const auto encode_us = micros_per_call(encodes, [&] {
    reply_text = *brisvale::pairing::write_images_reply("r-1", "session-" + kSource, kSource, page, 100);
    sink += reply_text.size();
  });
  const boost::json::value reply_dom = boost::json::parse(reply_text);
  const auto serialize_anchor_us =
      micros_per_call(encodes, [&] { sink += boost::json::serialize(reply_dom).size(); });
  report.add({"images reply encode, 100 images (" + std::to_string(reply_text.size()) + " B) vs Boost.JSON serialize",
              "us CPU", Better::Lower, encode_us, serialize_anchor_us, 3.0});
  return sink == 0 ? 1 : report.exit_code();
}
