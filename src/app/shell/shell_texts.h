// The shell's own sentences for what goes wrong around a command rather than inside it.
#pragma once

#include <string>
#include <string_view>

namespace brisvale::app {

// A blocking job that ended abnormally, or a reply that was never sent.
inline constexpr std::string_view kWorkspaceUnavailable =
    "The desktop workspace is unavailable. Restart the desktop app.";

// The refusal of a name that no command has.
inline std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// The refusal of a command that needs the application state before it is registered.
inline std::string state_not_registered_text(std::string_view command) {
  return "state not registered for command `" + std::string(command) +
         "`: Brisvale has not finished starting";
}

}  // namespace brisvale::app
