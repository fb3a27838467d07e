// The three commands answered inside the dispatcher on the main thread: `open_trash`,
// `runtime_info` and `open_disk_access_settings`.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/app_handle.h"
#include "app/shell/dispatch/invocation.h"

namespace brisvale::app {

inline constexpr std::string_view kSettingsNotOpened = "Settings could not be opened.";

// What `runtime_info` answers: the application's version and the operating system's name.
struct RuntimeInfo {
  std::string_view version;
  std::string_view platform;
};

RuntimeInfo current_runtime_info();
// Compact JSON in field order: {"version":"0.1.0","platform":"linux"}.
std::string write_runtime_info(const RuntimeInfo& info);

// Creates the application's trash folder when it is missing and starts the file manager on it.
void open_trash_command(AppHandle& app, Invocation& invocation);
// Reads nothing, not even the state; ignores the arguments.
void runtime_info_command(AppHandle& app, Invocation& invocation);
// Nothing is opened on this platform: always the failure kSettingsNotOpened, once the state is there.
void open_disk_access_settings_command(AppHandle& app, Invocation& invocation);

}  // namespace brisvale::app
