/*
 * Creates the playback state, starts its reaper, and ends encoders when the state goes. The
 * destructor body runs while the members still exist, so sessions can be locked and emptied before
 * the reaper is stopped. The reaper uses the kill and progress helpers here too.
 */
#include "desktop/playback/playback_state.h"

#include <sys/stat.h>

#include "desktop/playback/encoder_command.h"
#include "desktop/playback/encoder_reaper.h"
#include "desktop/playback/segment_plan.h"
#include "desktop/poster/ffmpeg_location.h"

namespace brisvale::desktop {

PlaybackState::~PlaybackState() { shutdown_encoders(*this); }

std::shared_ptr<PlaybackState> init_playback(const std::filesystem::path& root) {
  return new_playback_state(root, find_ffmpeg(), kPlaybackCacheLimit, call_start_hls_encoder);
}

std::shared_ptr<PlaybackState> new_playback_state(std::filesystem::path root,
                                                  std::optional<std::filesystem::path> ffmpeg,
                                                  uint64_t cache_limit, EncoderStarter start_encoder) {
  auto state = std::make_shared<PlaybackState>(std::move(root), std::move(ffmpeg), cache_limit,
                                               std::move(start_encoder));
  try {
    // The state owns this thread, so a strong capture would form a cycle and the destructor would
    // not run. The weak handle needs the finished shared_ptr, hence the start after make_shared.
    state->reaper.emplace([weak = std::weak_ptr<PlaybackState>(state)](ReaperSignal& stop) {
      playback_reaper_main(weak, stop);
    });
  } catch (...) {
    // Playback works without a reaper; idle encoders then end with their sessions.
  }
  return state;
}

void kill_encoder(platform::ChildProcess& child) {
  (void)child.kill();
  (void)child.wait();
}

void shutdown_encoders(PlaybackState& state) {
  auto sessions = state.sessions.lock();
  if (!sessions) return;
  for (auto& [key, session] : **sessions) kill_encoder(session.child);
  (*sessions)->clear();
}

uint32_t advance_encoder_progress(EncoderSession& session, const std::filesystem::path& folder) {
  // The bound keeps the counter from wrapping to 0.
  while (session.next_segment < UINT32_MAX) {
    const std::filesystem::path file = folder / segment_file_name(session.next_segment);
    struct stat info {};
    // Stops at the first gap: with 12.ts, 13.ts and 15.ts, a counter at 12 ends at 14. A symbolic
    // link counts as a gap, since lstat does not follow it.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) break;
    ++session.next_segment;
  }
  return session.next_segment;
}

}  // namespace brisvale::desktop
