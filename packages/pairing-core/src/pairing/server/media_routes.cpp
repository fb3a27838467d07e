// The phone's GET routes: cached previews, byte windows of media files (buffered or streamed)
// and HLS playback. Every refusal that could tell the phone what exists is the same 404 "{}".
#include <boost/asio/this_coro.hpp>
#include <string>

#include "pairing/exec/media_jobs.h"
#include "pairing/exec/pairing_job.h"
#include "pairing/protocol/field_checks.h"
#include "pairing/server/authenticate.h"
#include "pairing/server/router.h"
#include "platform/ascii.h"

namespace brisvale::pairing {

namespace {

namespace http = boost::beast::http;
using boost::asio::awaitable;

// Each handler cuts its prefix off by length without comparing it, so the path it gets must begin
// with that prefix; a path shorter than the prefix makes substr throw.
constexpr std::string_view kPreviewsPrefix = "/v1/previews/";
constexpr std::string_view kMediaPrefix = "/v1/media/";
constexpr std::string_view kPlayPrefix = "/v1/play/";
constexpr size_t kMaxPreviewIdBytes = 64;

// Accepts 1 to 64 ASCII letters, digits, '-' and '_'. A slash, dot or percent sign therefore fails
// before the cache is asked.
bool is_preview_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxPreviewIdBytes) return false;
  for (char c : id) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

HttpResponse unavailable() { return build_error_response(kUnknownRequestId, ProtocolErrorCode::Unavailable); }

// Both ends are inclusive: the first 100 bytes of a 1000-byte file give "bytes 0-99/1000".
std::string content_range(uint64_t start, uint64_t end, uint64_t size) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size);
}

HttpResponse buffered_reply(media_range::Buffered window) {
  HttpResponse response = build_http_response(206, window.content_type, std::move(window.bytes));
  response.set("accept-ranges", "bytes");
  response.set("content-range", content_range(window.start, window.end, window.size));
  return response;
}

// The head of a streamed answer: its body comes from the channel, `end - start + 1` bytes.
HttpResponse streamed_head(const media_range::Streamed& window) {
  HttpResponse response{http::status::partial_content, 11};
  response.set("content-type", window.content_type);
  response.set("cache-control", "no-store");
  response.set("x-content-type-options", "nosniff");
  response.set("accept-ranges", "bytes");
  response.set("content-range", content_range(window.start, window.end, window.size));
  // The response object holds no body to take a length from, so it is set from the window: 100 to
  // 199 is 100 bytes. The unsigned subtraction needs end >= start.
  set_content_length(response, window.end - window.start + 1);
  return response;
}

}  // namespace

// The path is a view and `shared` a reference, both used after the first suspension, so the caller
// must keep them alive until the coroutine ends.
awaitable<HttpResponse> handle_previews(PhoneRequest request, std::string_view path, const ServiceShared& shared) {
  auto device = co_await authenticate_request(request.head, shared);
  if (!device) co_return std::move(device.error());
  const std::string_view id = path.substr(kPreviewsPrefix.size());
  if (!is_preview_id(id)) co_return build_not_found();
  const int64_t now = shared.clock->now();
  // Knowing an id is not enough: the entry must belong to the authenticated device, and its source
  // must be among the sources this request's authentication returned.
  const std::optional<CachedPhonePreview> entry = shared.preview_cache->find(id);
  // An entry whose expiry is this very second is expired.
  if (!entry || now >= entry->expires_at || entry->device_id != device->device_id ||
      !device->sources.contains(entry->source_id) || !entry->bytes) {
    co_return build_not_found();
  }
  // A caller that gives no slot for shared bytes gets a copy of them in the response body.
  if (request.shared_body == nullptr) {
    co_return build_http_response(200, entry->mime_type, std::string(entry->bytes->begin(), entry->bytes->end()));
  }
  // The connection sends the cached bytes themselves after this head.
  HttpResponse head = build_http_response(200, entry->mime_type, "");
  // The head was built with an empty body, so its length has to come from the cached bytes.
  set_content_length(head, entry->bytes->size());
  *request.shared_body = entry->bytes;
  co_return head;
}

awaitable<HttpResponse> handle_media(PhoneRequest request, std::string_view path, const ServiceShared& shared) {
  auto device = co_await authenticate_request(request.head, shared);
  if (!device) co_return std::move(device.error());
  const std::string_view rest = path.substr(kMediaPrefix.size());
  // Only the first slash separates: "s/i" gives session "s" and image "i". Any further slash stays
  // in the image id, for is_safe_id to judge.
  const size_t cut = rest.find('/');
  if (cut == std::string_view::npos) co_return build_not_found();
  const std::string_view session_id = rest.substr(0, cut);
  const std::string_view image_id = rest.substr(cut + 1);
  if (!is_safe_id(session_id) || !is_safe_id(image_id)) co_return build_not_found();

  std::optional<std::string> range;
  if (const auto it = request.head.find(http::field::range); it != request.head.end()) {
    const std::string_view value(it->value().data(), it->value().size());
    // The file has not been looked up yet, so this refusal carries no size; the one after the job
    // passes the size on.
    if (!platform::is_visible_ascii_or_tab(value)) co_return build_range_not_satisfiable(std::nullopt);
    range.emplace(value);
  }
  // Streaming needs both a caller that can take a channel and a header value of exactly "1";
  // otherwise the request goes on as a buffered one.
  const auto stream_header = request.head.find("x-brisvale-stream");
  const bool streamed =
      request.streamed != nullptr && stream_header != request.head.end() && stream_header->value() == "1";
  // The permit is taken before the file job, so a request over the stream limit costs no blocking
  // work. It later moves into the stream job.
  std::optional<Permit> stream_permit;
  if (streamed) {
    stream_permit = shared.media_streams.try_acquire();
    if (!stream_permit) co_return unavailable();
  }
  // A buffered window is held in memory and so is capped by the configuration; a streamed one
  // passes through the channel and needs no cap.
  const uint64_t max_window = streamed ? UINT64_MAX : shared.config.max_buffered_media_bytes;

  // The ids are views into the path, so the job gets its own strings, along with its own copies of
  // the host handle and the sources.
  auto job = [host = shared.host, media = MediaRangeRequest{std::string(session_id), std::string(image_id),
                                                            std::move(range), device->sources, max_window, streamed}] {
    return read_media_range_job(*host, media);
  };
  auto outcome = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  if (!outcome) co_return build_not_found();
  if (auto* window = std::get_if<media_range::Buffered>(&*outcome)) co_return buffered_reply(std::move(*window));
  if (const auto* refused = std::get_if<media_range::RangeNotSatisfiable>(&*outcome)) {
    co_return build_range_not_satisfiable(refused->size);
  }
  auto* window = std::get_if<media_range::Streamed>(&*outcome);
  // Without streaming there is no permit, and the dereference further down relies on this check.
  if (window == nullptr || !stream_permit) co_return build_not_found();

  // The credential as the request presented it; authentication has checked its form.
  const std::optional<std::string_view> credential = bearer_credential(request.head);
  HttpResponse head = streamed_head(*window);
  const auto executor = co_await boost::asio::this_coro::executor;
  auto channel = MediaChannel::create(executor, kStreamChannelCapacity);
  // The connection's end is stored before the channel is moved into the job as its sender. The
  // byte count equals the content-length in the head.
  request.streamed->emplace(channel, window->end - window->start + 1);
  StreamFileJob stream{
      .file = std::move(window->file),
      .start = window->start,
      .end = window->end,
      .sender = std::move(channel),
      .store = shared.store,
      .host = shared.host,
      .credential = platform::SecretText::copy_of(credential.value_or("")),
      .session_id = std::string(session_id),
      .folder_id = std::move(window->folder_id),
      .stream_permit = std::move(*stream_permit),
      .timings = StreamTimings{.stall_limit = shared.config.stream_stall_limit},
  };
  // The job is not awaited: the head is returned while the file is still being read. The job
  // therefore owns the file, the permit and copies of the credential and session id.
  start_stream_file_job(*shared.blocking, std::move(stream));
  co_return head;
}

awaitable<HttpResponse> handle_play(PhoneRequest request, std::string_view path, const ServiceShared& shared) {
  auto device = co_await authenticate_request(request.head, shared);
  if (!device) co_return std::move(device.error());
  const std::string_view rest = path.substr(kPlayPrefix.size());
  const size_t first = rest.find('/');
  if (first == std::string_view::npos) co_return build_not_found();
  // The first two slashes separate: in "s/i/a" they are at 1 and 3, so the image id is the one
  // character from 2. Anything after the second slash belongs to the asset name.
  const size_t second = rest.find('/', first + 1);
  if (second == std::string_view::npos) co_return build_not_found();
  const std::string_view session_id = rest.substr(0, first);
  const std::string_view image_id = rest.substr(first + 1, second - first - 1);
  const HlsAsset asset = parse_hls_asset_name(rest.substr(second + 1));
  if (asset.kind == HlsAssetKind::Invalid) co_return build_not_found();
  if (!is_safe_id(session_id) || !is_safe_id(image_id)) co_return build_not_found();

  auto job = [host = shared.host, media = HlsMediaRequest{std::string(session_id), std::string(image_id), asset,
                                                          device->sources}] { return hls_media_job(*host, media); };
  auto outcome = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  // Two layers of failure: an empty outcome means the job gave no result, while a result may
  // itself hold a HostError, sorted below.
  if (!outcome) co_return unavailable();
  if (!*outcome) {
    switch (outcome->error()) {
      case HostError::NotFound:
      case HostError::Stale:
        co_return build_not_found();
      case HostError::Unavailable:
      case HostError::NoPreviewFrame:
        co_return unavailable();
    }
    // The switch has no default, so a value outside its cases ends up here and is answered as
    // unavailable.
    co_return unavailable();
  }
  co_return build_http_response(200, (*outcome)->content_type, std::move((*outcome)->bytes));
}

}  // namespace brisvale::pairing
