// HostShell: the test host's AppHandle. A thread of its own plays the window's main thread (the
// setup hook and every dispatch run there, in order); the native dialogs are scripted or recorded
// instead of shown, and so are the file manager's starts.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app_handle.h"

namespace brisvale::app::testhost {

struct RecordedDialog {
  std::string title;
  std::string text;
};

class HostShell final : public AppHandle {
 public:
  explicit HostShell(unsigned task_threads);

  Runtime& runtime() override { return runtime_; }
  StateRegistry& states() override { return states_; }
  // Recorded, printed as one "dialog" line on standard output, and dismissed at once.
  void show_message(std::string_view title, std::string_view text) override;
  // The next scripted answer; Cancelled when none is left.
  FolderPick pick_folder(std::string_view title) override;
  // Recorded; never starts anything, and answers as set_launcher_answer says.
  platform::LocationShown open_location(const std::string& uri) override;
  [[noreturn]] void exit_now(int code) override;

  // Runs `work` on the main thread after everything posted before it.
  void post_to_main(std::move_only_function<void()> work);
  // Runs the main thread's queue on the calling thread; never returns.
  [[noreturn]] void run_main_loop();

  void script_picker(std::vector<FolderPick> answers);
  std::vector<RecordedDialog> dialogs() const;
  std::vector<std::string> launches() const;
  // What open_location answers for every location: the default handler took it on unless a test
  // says otherwise.
  void set_launcher_answer(platform::LocationShown answer);

 private:
  Runtime runtime_;
  StateRegistry states_;

  std::mutex main_mutex_;
  std::condition_variable main_work_;
  std::deque<std::move_only_function<void()>> main_queue_;

  mutable std::mutex record_mutex_;
  std::deque<FolderPick> picker_answers_;
  std::vector<RecordedDialog> dialogs_;
  std::vector<std::string> launches_;
  platform::LocationShown launcher_answer_ = platform::LocationShown::ByDefaultHandler;
};

}  // namespace brisvale::app::testhost
