// The shared state of HLS playback: the cache folder, the ffmpeg found at start-up, the encoder
// starter and the running encoder sessions, at most two, one per session key.
//
// The workspace holds the one strong handle; the reaper thread holds a weak one, and the state
// owns that thread. Releasing the last strong handle kills and reaps every encoder still running
// (their folders stay), then stops and joins the reaper, so no thread of the state is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop/playback/reaper_thread.h"
#include "platform/child_process.h"
#include "platform/poisonable.h"

namespace brisvale::desktop {

// The cache folder's size limit: 2 GiB.
inline constexpr uint64_t kPlaybackCacheLimit = uint64_t{2} * 1024 * 1024 * 1024;

using PlaybackClock = std::chrono::steady_clock;

// Starts an encoder: (ffmpeg, descriptor of the video, session folder, start segment) → the
// running child. The descriptor stays the caller's.
using EncoderStarter = std::function<std::expected<platform::ChildProcess, platform::OsError>(
    const std::filesystem::path& ffmpeg, int video_fd, const std::filesystem::path& folder, uint32_t start_segment)>;

struct EncoderSession {
  platform::ChildProcess child;
  PlaybackClock::time_point last_access;
  uint32_t start_segment = 0;
  // The lowest segment from start_segment on whose file has not been seen yet; only grows.
  uint32_t next_segment = 0;
  uint32_t max_requested = 0;
};

using EncoderSessions = std::map<std::string, EncoderSession>;

struct PlaybackState {
  PlaybackState(std::filesystem::path root_folder, std::optional<std::filesystem::path> ffmpeg_path,
                uint64_t cache_limit_bytes, EncoderStarter starter)
      : root(std::move(root_folder)),
        ffmpeg(std::move(ffmpeg_path)),
        start_encoder(std::move(starter)),
        cache_limit(cache_limit_bytes) {}
  PlaybackState(const PlaybackState&) = delete;
  PlaybackState& operator=(const PlaybackState&) = delete;
  // Runs shutdown_encoders, then stops the reaper (declared last, so it goes first of the
  // members).
  ~PlaybackState();

  std::filesystem::path root;
  std::optional<std::filesystem::path> ffmpeg;
  EncoderStarter start_encoder;
  uint64_t cache_limit;
  platform::Poisonable<EncoderSessions> sessions;
  // Started by new_playback_state; empty for a state made otherwise or when no thread could be
  // made.
  std::optional<ReaperThread> reaper;
};

// The state over `root` with the ffmpeg found now, the 2 GiB limit and the real encoder.
std::shared_ptr<PlaybackState> init_playback(const std::filesystem::path& root);

// A state with no sessions; starts its "playback-reaper" thread with a weak handle to it (a
// failure to start it is ignored).
std::shared_ptr<PlaybackState> new_playback_state(std::filesystem::path root,
                                                  std::optional<std::filesystem::path> ffmpeg,
                                                  uint64_t cache_limit, EncoderStarter start_encoder);

// Kills the process and waits for it; failures of either step are ignored.
void kill_encoder(platform::ChildProcess& child);

// Kills and reaps every session and empties the map; does nothing when the lock is poisoned.
void shutdown_encoders(PlaybackState& state);

// Advances next_segment past every regular file "<n>.ts" in `folder` and returns it. Called with
// the sessions lock held.
uint32_t advance_encoder_progress(EncoderSession& session, const std::filesystem::path& folder);

}  // namespace brisvale::desktop
