#include "app/shell/dispatch/command_table.h"

#include "app/shell/dispatch/on_the_spot_commands.h"

namespace brisvale::app {
namespace {

constexpr CommandSpec kCommandTable[] = {
    on_the_spot_command("open_trash", open_trash_command),
    on_the_spot_command("runtime_info", runtime_info_command),
    on_the_spot_command("open_disk_access_settings", open_disk_access_settings_command),
};

// Every name of the window's commands is 10 to 25 bytes long; anything else is refused before
// any comparison.
constexpr size_t kShortestName = 10;
constexpr size_t kLongestName = 25;

constexpr bool names_within_bounds() {
  for (const auto& spec : kCommandTable) {
    if (spec.name.size() < kShortestName || spec.name.size() > kLongestName) return false;
  }
  return true;
}
static_assert(names_within_bounds(), "a command name outside the 10..25 byte bounds");

}  // namespace

std::span<const CommandSpec> command_table() { return kCommandTable; }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& spec : kCommandTable) {
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace brisvale::app
