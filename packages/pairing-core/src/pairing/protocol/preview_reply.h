// reply_preview_ready: the answer to the phone's preview and operation-preview requests. A
// rendered preview is checked, parked in the running service's PhonePreviewCache under a fresh
// random id with a short expiry, and announced in a small "preview_ready" object; the phone then
// fetches the bytes by that id.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/protocol/host_preview.h"
#include "pairing/protocol/http_reply.h"
#include "pairing/protocol/phone_preview_cache.h"
#include "pairing/protocol/records.h"
#include "platform/clock.h"

namespace brisvale::pairing {

// The host's answer: a preview, one of its failure kinds, or none when the job did not run to
// its end.
using HostPreviewAnswer = std::optional<std::expected<HostPreview, HostError>>;

// What the reply needs of the running service.
struct PreviewReplyLimits {
  uint64_t max_preview_bytes = 0;      // largest single preview
  uint64_t preview_lifetime_secs = 0;  // how long a preview can be fetched
};

// The request the preview answers.
struct PreviewRequest {
  std::string_view device_id;   // the paired device that asks
  std::string_view source_id;   // the folder of the request's session
  std::string_view request_id;
  std::string_view session_id;
  const ImageRef& image;
  PreviewResolution resolution = PreviewResolution::Thumbnail;
};

// 200 with the "preview_ready" object inside the envelope once the preview is cached; otherwise
// the error reply of the request: the host's failure mapped by protocol_error_from_host, and
// "unavailable" for no answer, a preview that fails its checks or a cache that cannot take it.
HttpResponse reply_preview_ready(PhonePreviewCache& cache, const PreviewReplyLimits& limits,
                                 const platform::Clock& clock, const PreviewRequest& request,
                                 HostPreviewAnswer answer);

// The checks a preview passes before it is cached: 1 to `max_preview_bytes` bytes with the
// signature of its format, each side 1 to 8,192 pixels, and a revision of 1 to 256 characters
// without a control character.
bool is_acceptable_preview(const HostPreview& preview, uint64_t max_preview_bytes);

// 16 random bytes in unpadded URL-safe Base64: 22 characters of A-Z a-z 0-9 - _.
std::string new_preview_id();

}  // namespace brisvale::pairing
