/*
 * Runs a body on its own thread and ends it through a flag and condition variable both sides
 * share.
 */
#include "desktop/playback/reaper_thread.h"

#include <utility>

namespace brisvale::desktop {

bool wait_for_reaper_stop(ReaperSignal& signal, std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> hold(signal.mutex);
  return signal.wake.wait_for(hold, interval, [&] { return signal.stop; });
}

ReaperThread::ReaperThread(std::function<void(ReaperSignal&)> body)
    : signal_(std::make_shared<ReaperSignal>()),
      thread_([signal = signal_, body = std::move(body)] { body(*signal); }) {}

ReaperThread::~ReaperThread() {
  {
    // Set under the mutex, or a waiter between its check of the flag and its sleep could miss the
    // wake.
    std::lock_guard<std::mutex> hold(signal_->mutex);
    signal_->stop = true;
  }
  signal_->wake.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace brisvale::desktop
