// The "playback-reaper" thread: once a second it stops encoders nobody watches any more: those
// whose process ended, those idle for 30 s, and those more than 30 segments ahead of the segment
// last asked for. Their folders and segment files stay.
//
// The thread holds only a weak handle between passes, so it never keeps the playback state
// alive. It waits between passes on the stop signal it shares with the state (reaper_thread.h):
// it ends as soon as the state goes, and on its own when a pass finds the state gone or the
// sessions lock poisoned. It kills nothing when it ends: releasing the state does that.
#pragma once

#include <chrono>
#include <memory>

#include "desktop/playback/playback_state.h"
#include "desktop/playback/reaper_thread.h"

namespace brisvale::desktop {

inline constexpr std::chrono::seconds kEncoderIdleLimit{30};
inline constexpr uint32_t kEncoderLeadLimit = 30;

// One pass over the sessions at the time `now`; false when the sessions lock is poisoned.
bool reap_encoders_once(PlaybackState& state, PlaybackClock::time_point now);

// The reaper's loop: waits a second (or until `stop` is set, which ends it), then runs a pass
// while the state exists.
void reap_idle_encoders(std::weak_ptr<PlaybackState> state, ReaperSignal& stop);

// Thread entry: names the thread "playback-reaper" and runs reap_idle_encoders; catches
// everything.
void playback_reaper_main(std::weak_ptr<PlaybackState> state, ReaperSignal& stop);

}  // namespace brisvale::desktop
