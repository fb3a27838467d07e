// DesktopHost: the one interface through which the pairing service reaches the desktop's
// folders, review sessions, journal and history. The desktop implements it; pairing-core only
// calls it.
//
// Every operation is synchronous and may block on locks, the disk or child programs, so it is
// only ever called from a job on the blocking pool, never from a coroutine of the server. Text
// arguments are borrowed for the call; results are owned by the caller. A folder id is one that
// resolve_session gave for the request's session; the device and session ids that some
// operations receive are for the host's own use and may be ignored. The operations are declared
// in the order of the interface's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pairing/protocol/client_body.h"
#include "pairing/protocol/error_reply.h"
#include "pairing/protocol/host_preview.h"
#include "pairing/protocol/json_value.h"
#include "pairing/protocol/records.h"
#include "platform/os_error.h"

namespace brisvale::pairing {

// One opened media file, read by position. Destroying it closes the file.
class MediaFile {
 public:
  virtual ~MediaFile() = default;
  // The file's size in bytes, taken when it was opened.
  virtual uint64_t size() const = 0;
  // Reads into `buffer` from `offset`; the number of bytes read, 0 at or past the end.
  virtual std::expected<size_t, platform::OsError> read_at(std::span<uint8_t> buffer, uint64_t offset) = 0;
};

struct OpenedMedia {
  std::unique_ptr<MediaFile> file;
  // A fixed media type chosen from the file's extension.
  std::string_view content_type;
};

// The answer of handle_session_request, in the order of its variants.
namespace session_reply {
struct Unavailable {};
// Always meant to be an object whose "type" is a reply type; the executor checks it.
struct Message {
  JsonValue value;
};
struct StaleRevision {};
struct Rejected {
  ProtocolErrorCode code = ProtocolErrorCode::Unavailable;
};
}  // namespace session_reply

using SessionReply = std::variant<session_reply::Unavailable, session_reply::Message, session_reply::StaleRevision,
                                  session_reply::Rejected>;

class DesktopHost {
 public:
  virtual ~DesktopHost() = default;

  // 1. The sessions of the open folders among `source_ids` (at most 8).
  virtual std::expected<std::vector<DiscoveredSession>, HostError> discover_sessions(
      std::string_view device_id, const std::set<std::string>& source_ids) = 0;
  // 2. The folder id of a "session-<folder id>" whose review session is held; none otherwise.
  virtual std::optional<std::string> resolve_session(std::string_view session_id) = 0;
  // 3. The items from the cursor (0 when absent) up to cursor plus limit, of the folder or a pile.
  virtual std::expected<ImagePage, HostError> load_image_page(std::string_view folder_id, std::string_view session_id,
                                                              std::optional<std::string_view> cursor, uint32_t limit,
                                                              std::optional<std::string_view> pile,
                                                              int32_t utc_offset_minutes) = 0;
  // 4. The folder's months as "YYYY-MM", newest first.
  virtual std::expected<std::vector<std::string>, HostError> load_months(std::string_view folder_id,
                                                                         std::string_view session_id,
                                                                         int32_t utc_offset_minutes) = 0;
  // 5. A preview of one image at the resolution's size.
  virtual std::expected<HostPreview, HostError> load_preview(std::string_view folder_id, std::string_view image_id,
                                                             PreviewResolution resolution) = 0;
  // 6. A thumbnail of the photo that an applied operation acted on.
  virtual std::expected<HostPreview, HostError> load_operation_preview(std::string_view folder_id,
                                                                       std::string_view operation_id) = 0;
  // 7. A video file opened for positional reads, with its content type.
  virtual std::expected<OpenedMedia, HostError> open_media(std::string_view folder_id, std::string_view image_id) = 0;
  // 8. The playlist text of a playable video.
  virtual std::expected<std::string, HostError> load_hls_playlist(std::string_view folder_id,
                                                                  std::string_view image_id) = 0;
  // 9. The bytes of one MPEG transport stream segment.
  virtual std::expected<std::vector<uint8_t>, HostError> load_hls_segment(std::string_view folder_id,
                                                                          std::string_view image_id,
                                                                          uint32_t segment) = 0;
  // 10. The session requests of the phone.
  virtual SessionReply handle_session_request(std::string_view device_id, std::string_view folder_id,
                                              const ClientBody& body) = 0;
};

}  // namespace brisvale::pairing
