#include "pairing/exec/media_jobs.h"

#include <cerrno>

namespace brisvale::pairing {

namespace {

using Clock = std::chrono::steady_clock;

// Passes when the device is still trusted, still sees the folder, and the session still names
// that folder.
bool still_allowed(StreamFileJob& job) {
  const CredentialCheck check = job.store->verify_device_credential(job.credential.view());
  if (check.kind != CredentialCheck::Kind::Authorized) return false;
  if (!check.sources.contains(job.folder_id)) return false;
  const std::optional<std::string> folder = job.host->resolve_session(job.session_id);
  return folder && *folder == job.folder_id;
}

enum class Placed : uint8_t { Yes, ReaderGone, Stalled };

// Places `item`, retrying while the channel is full, for at most the stall limit. Each retry comes
// as soon as the reader frees a slot, and at the latest after the retry interval: a fixed sleep
// would idle the stream for most of every interval once the reader drains the slots.
Placed place(StreamFileJob& job, MediaItem& item) {
  const Clock::time_point noted = Clock::now();
  for (;;) {
    switch (job.sender->try_send(item)) {
      case MediaSend::Sent:
        return Placed::Yes;
      case MediaSend::ReaderGone:
        return Placed::ReaderGone;
      case MediaSend::Full:
        break;
    }
    if (Clock::now() - noted >= job.timings.stall_limit) return Placed::Stalled;
    job.sender->wait_for_room(job.timings.send_retry);
  }
}

void stream_window(StreamFileJob& job) {
  std::optional<Clock::time_point> last_check;  // none: check before the first chunk
  uint64_t start = job.start;
  while (start <= job.end) {
    if (!last_check || Clock::now() - *last_check >= job.timings.recheck_interval) {
      if (!still_allowed(job)) {
        MediaItem denied = std::unexpected(platform::OsError{EACCES});
        job.sender->try_send(denied);
        return;
      }
      last_check = Clock::now();
    }
    const uint64_t left = job.end - start + 1;
    const size_t chunk = left < kStreamChunkBytes ? static_cast<size_t>(left) : kStreamChunkBytes;
    std::vector<uint8_t> bytes(chunk);
    auto read = read_fully_at(*job.file, bytes, start);
    if (!read || *read < chunk) {
      MediaItem failed = std::unexpected(read ? platform::OsError{EIO} : read.error());
      // The error item waits for a slot no longer than a chunk would.
      place(job, failed);
      return;
    }
    MediaItem item = std::move(bytes);
    if (place(job, item) != Placed::Yes) return;
    start += chunk;
  }
}

}  // namespace

std::expected<size_t, platform::OsError> read_fully_at(MediaFile& file, std::span<uint8_t> buffer, uint64_t offset) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    auto read = file.read_at(buffer.subspan(filled), offset + filled);
    if (!read) {
      if (filled > 0) return filled;
      return std::unexpected(read.error());
    }
    if (*read == 0) break;
    filled += *read;
  }
  return filled;
}

MediaRangeOutcome read_media_range_job(DesktopHost& host, const MediaRangeRequest& request) {
  const std::optional<std::string> folder = host.resolve_session(request.session_id);
  if (!folder || !request.sources.contains(*folder)) return media_range::NotFound{};
  auto opened = host.open_media(*folder, request.image_id);
  if (!opened || !opened->file) return media_range::NotFound{};
  const uint64_t size = opened->file->size();
  const std::optional<std::string_view> range =
      request.range ? std::optional<std::string_view>(*request.range) : std::nullopt;
  const auto window = parse_byte_range(range, size, request.max_window);
  if (!window) return media_range::RangeNotSatisfiable{size};
  if (request.streamed) {
    return media_range::Streamed{
        std::move(opened->file), opened->content_type, window->start, window->end, size, *folder};
  }
  std::string bytes(static_cast<size_t>(window->end - window->start + 1), '\0');
  auto read =
      read_fully_at(*opened->file, std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), window->start);
  opened->file.reset();
  if (!read || *read < bytes.size()) return media_range::NotFound{};
  return media_range::Buffered{opened->content_type, window->start, window->end, size, std::move(bytes)};
}

void stream_file_job(StreamFileJob job) {
  try {
    stream_window(job);
  } catch (...) {
    // An abnormal end is an early end: the body sees the channel close short.
  }
  job.stream_permit.release();
  job.file.reset();
  job.sender->close_sender();
  job.sender.reset();
}

void start_stream_file_job(platform::BlockingPool& pool, StreamFileJob job) {
  pool.submit([job = std::move(job)]() mutable { stream_file_job(std::move(job)); });
}

std::expected<HlsMedia, HostError> hls_media_job(DesktopHost& host, const HlsMediaRequest& request) {
  const std::optional<std::string> folder = host.resolve_session(request.session_id);
  if (!folder || !request.sources.contains(*folder)) return std::unexpected(HostError::NotFound);
  if (request.asset.kind == HlsAssetKind::Segment) {
    auto segment = host.load_hls_segment(*folder, request.image_id, request.asset.segment);
    if (!segment) return std::unexpected(segment.error());
    return HlsMedia{std::string(segment->begin(), segment->end()), "video/mp2t"};
  }
  if (request.asset.kind != HlsAssetKind::Playlist) return std::unexpected(HostError::NotFound);
  auto playlist = host.load_hls_playlist(*folder, request.image_id);
  if (!playlist) return std::unexpected(playlist.error());
  return HlsMedia{std::move(*playlist), "application/vnd.apple.mpegurl"};
}

}  // namespace brisvale::pairing
