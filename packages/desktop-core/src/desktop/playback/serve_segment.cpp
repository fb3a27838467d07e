/*
 * Answers a segment request from disk when the file is there. Otherwise it takes the sessions
 * lock, keeps a running encoder that is close enough or starts one at the wanted segment, drops
 * the lock and polls for the file. The wait ends with the file, the encoder's end or the deadline.
 * Requests meet in the session map, so the lock is taken anew for each look at the encoder.
 */
#include "desktop/playback/serve_segment.h"

#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>

#include "desktop/playback/segment_cache.h"
#include "desktop/playback/segment_plan.h"
#include "platform/private_dir.h"

namespace brisvale::desktop {

namespace {

constexpr std::chrono::milliseconds kSegmentPoll{25};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_plain_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A failed poll counts as not running, just like an ended child.
bool still_running(EncoderSession& session) {
  auto polled = session.child.try_wait();
  return polled && !*polled;
}

// An encoder works forward from its start, so an earlier segment needs a new one. With progress at
// 7, segment 10 is waited for and 11 is not. The 64-bit sum cannot wrap.
bool reusable(EncoderSession& session, const std::filesystem::path& folder, uint32_t n) {
  return still_running(session) && session.start_segment <= n &&
         uint64_t{n} <= uint64_t{advance_encoder_progress(session, folder)} + kEncoderReuseLead;
}

// Leaves at most one session, making room for the encoder about to start.
void evict_least_recent(EncoderSessions& sessions) {
  while (sessions.size() >= 2) {
    auto oldest = sessions.begin();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (it->second.last_access < oldest->second.last_access) oldest = it;
    }
    kill_encoder(oldest->second.child);
    sessions.erase(oldest);
  }
}

// Makes sure a running encoder of `key` will write segment n. Called with the lock held.
PlaybackResult<void> ensure_encoder(PlaybackState& state, EncoderSessions& sessions,
                                    const std::string& key, const std::filesystem::path& folder,
                                    int video_fd, uint32_t n) {
  if (auto found = sessions.find(key); found != sessions.end()) {
    if (reusable(found->second, folder, n)) return {};
    // Ended before its successor starts, so that two encoders do not write into the same folder.
    kill_encoder(found->second.child);
    sessions.erase(found);
  }
  evict_least_recent(sessions);

  // Trimming happens just when a new folder is due; a restart in an existing one skips it.
  if (!is_plain_directory(folder)) {
    std::set<std::filesystem::path> live;
    for (const auto& [live_key, session] : sessions) live.insert(state.root / live_key);
    trim_playback_cache(state.root, live, state.cache_limit);
    if (!platform::ensure_private_directory(folder)) return std::unexpected(PlaybackError::Unavailable);
  }

  auto child = state.start_encoder(*state.ffmpeg, video_fd, folder, n);
  if (!child) return std::unexpected(PlaybackError::Unavailable);
  sessions.emplace(key, EncoderSession{std::move(*child), PlaybackClock::now(), n, n, n});
  return {};
}

bool encoder_still_running(PlaybackState& state, const std::string& key) {
  auto sessions = state.sessions.lock();
  if (!sessions) return false;
  auto found = (*sessions)->find(key);
  return found != (*sessions)->end() && still_running(found->second);
}

}  // namespace

// The key becomes a folder name under the root, and hex digits alone leave no room for a slash or
// dots.
bool is_session_key(std::string_view key) {
  if (key.size() < 16 || key.size() > 64) return false;
  for (char c : key) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

PlaybackResult<std::vector<uint8_t>> serve_hls_segment(PlaybackState& state, std::string_view session_key,
                                                       int video_fd, uint64_t duration_ms, uint32_t n) {
  if (n >= segment_count(duration_ms)) return std::unexpected(PlaybackError::SegmentOutOfRange);
  if (!is_session_key(session_key) || !state.ffmpeg) {
    return std::unexpected(PlaybackError::Unavailable);
  }
  const std::string key(session_key);
  const std::filesystem::path folder = state.root / key;
  const std::filesystem::path segment = folder / segment_file_name(n);

  if (auto bytes = read_small_file(segment)) {
    if (auto sessions = state.sessions.lock()) {
      if (auto found = (*sessions)->find(key); found != (*sessions)->end()) {
        found->second.max_requested = std::max(found->second.max_requested, n);
        found->second.last_access = PlaybackClock::now();
      }
    }
    return std::move(*bytes);
  }

  {
    auto sessions = state.sessions.lock();
    if (!sessions) return std::unexpected(PlaybackError::Unavailable);
    auto ensured = ensure_encoder(state, **sessions, key, folder, video_fd, n);
    if (!ensured) return std::unexpected(ensured.error());
    // The entry must exist: success from ensure_encoder means it kept or added it, and the lock is
    // still held.
    EncoderSession& session = (*sessions)->at(key);
    session.max_requested = n;
    session.last_access = PlaybackClock::now();
  }

  const auto deadline = PlaybackClock::now() + kSegmentWait;
  while (true) {
    if (auto bytes = read_small_file(segment)) return std::move(*bytes);
    if (!encoder_still_running(state, key) || PlaybackClock::now() >= deadline) break;
    std::this_thread::sleep_for(kSegmentPoll);
  }
  // The encoder may have finished the file between the last read and the check that ended the
  // loop.
  if (auto bytes = read_small_file(segment)) return std::move(*bytes);
  return std::unexpected(PlaybackError::Unavailable);
}

}  // namespace brisvale::desktop
