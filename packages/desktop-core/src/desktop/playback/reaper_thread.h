// The owner of the playback reaper's thread, and the stop signal the two share.
//
// Dropping the owner sets the stop flag, wakes the thread and joins it, so that no thread of the
// reaper outlives the playback state that owns it. The one exception is an owner dropped on the
// reaper thread itself (its pass held the last strong handle to the state): a thread cannot join
// itself, so the owner lets it go, and the thread, finding the flag set, ends as that pass returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace brisvale::desktop {

// Shared by the owner and the thread, so that it lasts as long as either of them.
struct ReaperSignal {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;  // guarded by `mutex`; set once, never cleared
};

// Waits up to `interval` for the stop flag; true when it is set.
bool wait_for_reaper_stop(ReaperSignal& signal, std::chrono::milliseconds interval);

class ReaperThread {
 public:
  // Starts `body`, the thread's entry (it catches everything), on a new thread with the signal;
  // throws std::system_error (as std::thread does) when no thread can be made.
  explicit ReaperThread(std::function<void(ReaperSignal&)> body);
  ReaperThread(const ReaperThread&) = delete;
  ReaperThread& operator=(const ReaperThread&) = delete;
  // Stops the thread and joins it (lets it go when run on the thread itself).
  ~ReaperThread();

 private:
  std::shared_ptr<ReaperSignal> signal_;
  std::thread thread_;
};

}  // namespace brisvale::desktop
