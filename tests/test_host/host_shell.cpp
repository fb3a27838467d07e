/*
 * Plays the desktop shell without a window. Other threads queue work, which the thread inside
 * run_main_loop runs one piece at a time, while dialogs, folder picks and launches are recorded or
 * answered from a script. main_mutex_ guards the queue and record_mutex_ the records and answers.
 * Neither is held while queued work runs, so that work may itself post more or show a dialog.
 */
#include "host_shell.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "pairing/protocol/json_write.h"

namespace brisvale::app::testhost {

HostShell::HostShell(unsigned task_threads) : runtime_(task_threads) {}

void HostShell::show_message(std::string_view title, std::string_view text) {
  {
    std::lock_guard lock(record_mutex_);
    dialogs_.push_back({std::string(title), std::string(text)});
  }
  pairing::CompactJsonWriter line;
  line.begin_object();
  line.key("title");
  line.string(title);
  line.key("text");
  line.string(text);
  line.end_object();
  // std::endl flushes, so a test reading the pipe sees the line at once.
  std::cout << "dialog " << line.text() << std::endl;
}

FolderPick HostShell::pick_folder(std::string_view) {
  std::lock_guard lock(record_mutex_);
  if (picker_answers_.empty()) return {};
  FolderPick pick = std::move(picker_answers_.front());
  picker_answers_.pop_front();
  return pick;
}

platform::LocationShown HostShell::open_location(const std::string& uri) {
  std::lock_guard lock(record_mutex_);
  launches_.push_back(uri);
  return launcher_answer_;
}

void HostShell::exit_now(int code) {
  // _exit runs no destructors and flushes no stream, so buffered output would be lost without
  // these calls.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

void HostShell::post_to_main(std::move_only_function<void()> work) {
  std::lock_guard lock(main_mutex_);
  main_queue_.push_back(std::move(work));
  main_work_.notify_one();
}

void HostShell::run_main_loop() {
  for (;;) {
    std::move_only_function<void()> work;
    {
      std::unique_lock lock(main_mutex_);
      main_work_.wait(lock, [&] { return !main_queue_.empty(); });
      work = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    try {
      work();
    } catch (...) {
      // As in the window's loop: one failed piece of work does not end the loop.
    }
  }
}

void HostShell::script_picker(std::vector<FolderPick> answers) {
  std::lock_guard lock(record_mutex_);
  // New answers go behind those not yet used.
  for (auto& answer : answers) picker_answers_.push_back(std::move(answer));
}

std::vector<RecordedDialog> HostShell::dialogs() const {
  std::lock_guard lock(record_mutex_);
  return dialogs_;
}

std::vector<std::string> HostShell::launches() const {
  std::lock_guard lock(record_mutex_);
  return launches_;
}

void HostShell::set_launcher_answer(platform::LocationShown answer) {
  std::lock_guard lock(record_mutex_);
  launcher_answer_ = answer;
}

}  // namespace brisvale::app::testhost
