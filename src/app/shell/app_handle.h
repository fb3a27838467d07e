// AppHandle: what the back end may ask of the shell that hosts it: the shared runtime, the state
// registry, the native dialogs, the file manager and the end of the process.
//
// The window's shell implements it over GTK; the test host implements it with scripted dialogs
// and recorded calls. One handle lives for the whole process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/shell/runtime/runtime.h"
#include "app/shell/startup/state_registry.h"
#include "platform/file_manager.h"

namespace brisvale::app {

enum class FolderPickKind : uint8_t {
  Cancelled,  // the person closed the picker without choosing
  Chosen,     // `path` is the chosen local folder
  NotLocal,   // the chosen location has no local path
};

struct FolderPick {
  FolderPickKind kind = FolderPickKind::Cancelled;
  std::filesystem::path path;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual Runtime& runtime() = 0;
  virtual StateRegistry& states() = 0;

  // A blocking information message with one OK button, attached to no window. Main thread only;
  // returns when the person has dismissed it.
  virtual void show_message(std::string_view title, std::string_view text) = 0;

  // The folder picker, modal over the window; blocks until it is answered. Called from a
  // blocking-pool job, never from the main thread (it runs the picker there and waits).
  virtual FolderPick pick_folder(std::string_view title) = 0;

  // Starts the file manager on the location `uri` ("trash:///", or a folder's file:// URI)
  // without waiting for it, and says who took it on.
  virtual platform::LocationShown open_location(const std::string& uri) = 0;

  // Ends the process at once with `code`; no destructor runs, so threads still at work are cut off
  // rather than torn down under them.
  [[noreturn]] virtual void exit_now(int code) = 0;
};

}  // namespace brisvale::app
