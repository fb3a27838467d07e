/*
 * Turns the host's answer to a preview request into the HTTP reply for the phone. A missing
 * answer, a host failure or a preview that fails is_acceptable_preview ends in an error reply
 * before the cache is touched. Otherwise one id and one clock reading serve both the reply object
 * and the cache entry. The 200 is sent only after the cache reports Stored.
 */
#include "pairing/protocol/preview_reply.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "pairing/protocol/error_reply.h"
#include "pairing/protocol/field_checks.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/timestamp.h"
#include "platform/base64.h"
#include "platform/random.h"

namespace brisvale::pairing {

namespace {

constexpr uint32_t kMaxPreviewSide = 8192;
constexpr size_t kMaxRevisionChars = 256;
constexpr size_t kPreviewIdBytes = 16;

// The view points at a string literal, so a cache entry can keep it after the request is gone.
std::string_view mime_type_of(PreviewFormat format) {
  return format == PreviewFormat::Webp ? "image/webp" : "image/jpeg";
}

bool has_signature(const std::vector<uint8_t>& bytes, PreviewFormat format) {
  // The length is tested first, so data shorter than the signature gives false instead of a read
  // past its end. The cast matters where char is signed: '\xFF' would otherwise compare as -1 and
  // not as 255.
  auto at = [&bytes](size_t offset, std::string_view text) {
    return bytes.size() >= offset + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
  };
  switch (format) {
    case PreviewFormat::Jpeg: return at(0, "\xFF\xD8\xFF");
    // Bytes 4 to 7 hold the RIFF size and are not compared.
    case PreviewFormat::Webp: return bytes.size() >= 12 && at(0, "RIFF") && at(8, "WEBP");
  }
  return false;
}

HttpResponse unavailable(std::string_view request_id) {
  return build_error_response(request_id, ProtocolErrorCode::Unavailable);
}

JsonObject preview_ready_object(const PreviewRequest& request, const HostPreview& preview, std::string_view preview_id,
                                int64_t expires_at) {
  JsonObject object;
  put_string_field(object, "type", "preview_ready");
  put_string_field(object, "sessionId", request.session_id);
  put_image_field(object, request.image);
  put_string_field(object, "imageRevision", preview.revision);
  put_string_field(object, "resolution", preview_resolution_word(request.resolution));
  put_string_field(object, "previewId", preview_id);
  put_string_field(object, "mimeType", mime_type_of(preview.format));
  // Read while the preview still owns its bytes; after the move into the cache the vector is empty
  // and this would be 0.
  put_u64_field(object, "byteLength", preview.bytes.size());
  put_u32_field(object, "width", preview.width);
  put_u32_field(object, "height", preview.height);
  put_string_field(object, "expiresAt", format_rfc3339_utc(expires_at));
  return object;
}

}  // namespace

bool is_acceptable_preview(const HostPreview& preview, uint64_t max_preview_bytes) {
  const uint64_t length = preview.bytes.size();
  return length >= 1 && length <= max_preview_bytes && has_signature(preview.bytes, preview.format) &&
         preview.width >= 1 && preview.width <= kMaxPreviewSide && preview.height >= 1 &&
         preview.height <= kMaxPreviewSide && is_reply_text(preview.revision, kMaxRevisionChars) &&
         !contains_control_character(preview.revision);
}

std::string new_preview_id() {
  std::array<uint8_t, kPreviewIdBytes> raw{};
  platform::fill_random(raw);
  // 128 bits at 6 bits per character round up to 22 characters.
  return platform::base64url_encode(raw);
}

HttpResponse reply_preview_ready(PhonePreviewCache& cache, const PreviewReplyLimits& limits,
                                 const platform::Clock& clock, const PreviewRequest& request,
                                 HostPreviewAnswer answer) {
  // The outer optional is tested before the expected inside it; only when both hold a value does
  // **answer give a preview.
  if (!answer) return unavailable(request.request_id);
  if (!answer->has_value()) return build_error_response(request.request_id, protocol_error_from_host(answer->error()));
  HostPreview& preview = **answer;
  if (!is_acceptable_preview(preview, limits.max_preview_bytes)) return unavailable(request.request_id);

  std::string preview_id = new_preview_id();
  // One reading serves the expiry and the pruning: with a lifetime of 60, an entry made at
  // 1,765,000,000 can be pruned from 1,765,000,060 on.
  const int64_t now = clock.now();
  const int64_t expires_at = now + static_cast<int64_t>(limits.preview_lifetime_secs);
  // The reply is built before the bytes move into the cache; they are shared from then on.
  JsonObject object = preview_ready_object(request, preview, preview_id, expires_at);

  // The request holds only views, so the entry takes its own copies of the ids. The final 0 is a
  // placeholder that insert replaces with the real sequence.
  CachedPhonePreview entry{std::string(request.device_id), std::string(request.source_id),
                           mime_type_of(preview.format),
                           std::make_shared<const std::vector<uint8_t>>(std::move(preview.bytes)), expires_at, 0};
  // The id is moved away here and must not be read afterwards. Poisoned, TooLarge and NoRoom all
  // give the phone the same answer.
  if (cache.insert(std::move(preview_id), std::move(entry), now) != PreviewCacheInsert::Stored)
    return unavailable(request.request_id);
  return build_json_response(200, wrap_envelope(std::move(object), request.request_id));
}

}  // namespace brisvale::pairing
