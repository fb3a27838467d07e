// What the desktop host answers to the phone's preview requests: the failure kind of its data
// operations and a rendered preview. The host produces them; the protocol turns them into replies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pairing/protocol/error_reply.h"

namespace brisvale::pairing {

// The one-byte failure kind of the desktop host's data operations.
enum class HostError : uint8_t { NotFound = 0, Stale = 1, Unavailable = 2, NoPreviewFrame = 3 };

// "not found", "stale", "unavailable", "no preview frame".
std::string display_host_error(HostError error);

// The code a reply gives for the error: NotFound and Unavailable are "unavailable", Stale is
// "stale_revision", NoPreviewFrame is "poster_unavailable".
ProtocolErrorCode protocol_error_from_host(HostError error);

enum class PreviewFormat : uint8_t { Jpeg = 0, Webp = 1 };

// A rendered preview: the encoded image, the revision of the content it shows and its pixel size.
struct HostPreview {
  std::vector<uint8_t> bytes;
  std::string revision;
  uint32_t width = 0;
  uint32_t height = 0;
  PreviewFormat format = PreviewFormat::Jpeg;
};

}  // namespace brisvale::pairing
