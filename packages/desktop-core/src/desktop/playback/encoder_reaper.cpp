#include "desktop/playback/encoder_reaper.h"

#include "platform/thread_name.h"

namespace brisvale::desktop {

namespace {

constexpr std::chrono::seconds kReaperInterval{1};

bool session_goes(EncoderSession& session, const std::filesystem::path& folder,
                  PlaybackClock::time_point now) {
  auto polled = session.child.try_wait();
  if (!polled || *polled) return true;
  if (session.last_access <= now && now - session.last_access >= kEncoderIdleLimit) return true;
  const uint64_t lead_limit = std::min<uint64_t>(uint64_t{session.max_requested} + kEncoderLeadLimit,
                                                 UINT32_MAX);
  return advance_encoder_progress(session, folder) > lead_limit;
}

}  // namespace

bool reap_encoders_once(PlaybackState& state, PlaybackClock::time_point now) {
  auto sessions = state.sessions.lock();
  if (!sessions) return false;
  for (auto it = (*sessions)->begin(); it != (*sessions)->end();) {
    if (session_goes(it->second, state.root / it->first, now)) {
      kill_encoder(it->second.child);
      it = (*sessions)->erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

void reap_idle_encoders(std::weak_ptr<PlaybackState> state, ReaperSignal& stop) {
  while (!wait_for_reaper_stop(stop, kReaperInterval)) {
    // When this is the last strong handle, the state goes on this thread as the pass ends; its
    // reaper owner then sets the flag, and the next wait returns at once.
    std::shared_ptr<PlaybackState> strong = state.lock();
    if (!strong) return;
    if (!reap_encoders_once(*strong, PlaybackClock::now())) return;
  }
}

void playback_reaper_main(std::weak_ptr<PlaybackState> state, ReaperSignal& stop) {
  try {
    platform::set_current_thread_name("playback-reaper");
    reap_idle_encoders(std::move(state), stop);
  } catch (...) {
    // The reaper only ends; playback goes on without it.
  }
}

}  // namespace brisvale::desktop
