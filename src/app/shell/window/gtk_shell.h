// GtkShell: the window's shell: the AppHandle of the real program over GTK 3.
//
// It owns the runtime and the state registry, shows the native dialogs (GTK message dialog,
// GtkFileChooserNative), starts the file manager through GIO, and runs work on the GTK main
// thread for threads that need it (replies to the page, the folder picker).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "app/shell/app_handle.h"

namespace brisvale::app {

// Runs `work` on the GTK main thread soon; callable from any thread.
void run_on_main_thread(std::move_only_function<void()> work);

class GtkShell final : public AppHandle {
 public:
  explicit GtkShell(unsigned task_threads);

  Runtime& runtime() override { return runtime_; }
  StateRegistry& states() override { return states_; }
  void show_message(std::string_view title, std::string_view text) override;
  FolderPick pick_folder(std::string_view title) override;
  platform::LocationShown open_location(const std::string& uri) override;
  [[noreturn]] void exit_now(int code) override;

  // The window the folder picker is modal over; set once the window exists.
  void set_main_window(GtkWindow* window) { main_window_ = window; }

 private:
  Runtime runtime_;
  StateRegistry states_;
  GtkWindow* main_window_ = nullptr;
};

}  // namespace brisvale::app
