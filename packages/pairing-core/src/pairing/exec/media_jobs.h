// The media jobs of the phone's GET routes: a byte window of a video or photo read into memory
// or handed on for streaming (read_media_range_job), the streaming itself (stream_file_job) and
// the HLS playlist and segments of a video (hls_media_job).
//
// read_media_range_job and hls_media_job are single calls made inside the job frame, under a
// job permit. stream_file_job runs on a blocking thread of its own, without a job permit and
// without looking at the stop flag: it holds a media-stream permit instead, and ends when the
// window is sent, the reader goes away, a trust re-check fails, a read fails or the reader has
// not taken a chunk within the stall limit. However it ends, the permit goes back, the file is
// closed and the channel's sending end closes, in that order.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "pairing/exec/desktop_host.h"
#include "pairing/exec/media_channel.h"
#include "pairing/exec/permits.h"
#include "pairing/protocol/media_names.h"
#include "pairing/store/pairing_store.h"
#include "platform/blocking_pool.h"
#include "platform/secret_buffer.h"

namespace brisvale::pairing {

inline constexpr size_t kStreamChunkBytes = 262144;
inline constexpr size_t kStreamChannelCapacity = 4;
inline constexpr std::chrono::milliseconds kStreamRecheckInterval{2000};
inline constexpr std::chrono::milliseconds kStreamSendRetry{10};
inline constexpr std::chrono::milliseconds kStreamStallLimit{120'000};

struct MediaRangeRequest {
  std::string session_id;
  std::string image_id;
  std::optional<std::string> range;  // the Range header's text
  std::set<std::string> sources;     // the device's folders
  uint64_t max_window = 0;
  bool streamed = false;
};

namespace media_range {
struct Buffered {
  std::string_view content_type;
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  uint64_t size = 0;
  std::string bytes;
};
struct Streamed {
  std::unique_ptr<MediaFile> file;
  std::string_view content_type;
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  uint64_t size = 0;
  std::string folder_id;  // the session's folder, for the stream's re-checks
};
struct RangeNotSatisfiable {
  uint64_t size = 0;
};
// No such session, a folder the device may not see, a file the host could not open, or a file
// that gave fewer bytes than the window.
struct NotFound {};
}  // namespace media_range

// The stop flag is read by the job frame, which reports a stopped job itself.
using MediaRangeOutcome =
    std::variant<media_range::Buffered, media_range::Streamed, media_range::RangeNotSatisfiable, media_range::NotFound>;

MediaRangeOutcome read_media_range_job(DesktopHost& host, const MediaRangeRequest& request);

// Fills `buffer` from `offset` by positional reads until it is full, a read fails or the file
// ends; the number of bytes read, or the first read error.
std::expected<size_t, platform::OsError> read_fully_at(MediaFile& file, std::span<uint8_t> buffer, uint64_t offset);

// The durations of a stream; only tests pass other values.
struct StreamTimings {
  std::chrono::milliseconds recheck_interval = kStreamRecheckInterval;
  std::chrono::milliseconds send_retry = kStreamSendRetry;
  std::chrono::milliseconds stall_limit = kStreamStallLimit;
};

struct StreamFileJob {
  std::unique_ptr<MediaFile> file;
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  std::shared_ptr<MediaChannel> sender;
  std::shared_ptr<PairingStore> store;
  std::shared_ptr<DesktopHost> host;
  platform::SecretText credential;
  std::string session_id;
  std::string folder_id;
  Permit stream_permit;
  StreamTimings timings;
};

// Runs the stream on the calling (blocking) thread until it ends.
void stream_file_job(StreamFileJob job);

// Starts the stream on a thread of `pool`; nobody waits for it.
void start_stream_file_job(platform::BlockingPool& pool, StreamFileJob job);

struct HlsMediaRequest {
  std::string session_id;
  std::string image_id;
  HlsAsset asset;
  std::set<std::string> sources;
};

struct HlsMedia {
  std::string bytes;
  std::string_view content_type;
};

// The playlist ("application/vnd.apple.mpegurl") or one segment ("video/mp2t") of a video in a
// folder the device may see; NotFound for an unknown session or another folder, and the host's
// own error otherwise.
std::expected<HlsMedia, HostError> hls_media_job(DesktopHost& host, const HlsMediaRequest& request);

}  // namespace brisvale::pairing
