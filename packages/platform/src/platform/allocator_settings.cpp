#include "platform/allocator_settings.h"

#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <string_view>

namespace brisvale::platform {

namespace {

// True when `tunables` (the text of GLIBC_TUNABLES: name=value entries separated by colons) sets
// `name`. The C library reads the same text at start-up, so a setting found there already holds.
bool tunable_set(std::string_view tunables, std::string_view name) {
  while (!tunables.empty()) {
    const size_t end = tunables.find(':');
    const std::string_view entry = tunables.substr(0, end);
    const size_t equals = entry.find('=');
    if (equals != std::string_view::npos && entry.substr(0, equals) == name) return true;
    if (end == std::string_view::npos) break;
    tunables.remove_prefix(end + 1);
  }
  return false;
}

struct Setting {
  int parameter;
  const char* variable;  // the older environment variable
  std::string_view tunable;
};

// One setting, unless the person running the program set it through the C library's own
// environment, which then stands; mallopt answers 1 when it took the setting.
bool take(const Setting& setting, size_t value) {
  if (std::getenv(setting.variable) != nullptr) return true;
  if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables != nullptr && tunable_set(tunables, setting.tunable)) {
    return true;
  }
  return value <= static_cast<size_t>(INT_MAX) && ::mallopt(setting.parameter, static_cast<int>(value)) == 1;
}

}  // namespace

std::string display_allocator_settings_error(AllocatorSettingsError error) {
  switch (error) {
    case AllocatorSettingsError::Refused:
      return "the memory allocator did not take its settings";
  }
  return "the memory allocator's settings failed";
}

AllocatorSettings program_allocator_settings() {
  return AllocatorSettings{.mmap_threshold = 1 << 20, .trim_threshold = 2 << 20, .top_pad = 2 << 20, .arena_max = 2};
}

std::expected<void, AllocatorSettingsError> apply_allocator_settings(const AllocatorSettings& settings) {
  const bool taken =
      take({M_MMAP_THRESHOLD, "MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold"}, settings.mmap_threshold) &&
      take({M_TRIM_THRESHOLD, "MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold"}, settings.trim_threshold) &&
      take({M_TOP_PAD, "MALLOC_TOP_PAD_", "glibc.malloc.top_pad"}, settings.top_pad) &&
      take({M_ARENA_MAX, "MALLOC_ARENA_MAX", "glibc.malloc.arena_max"}, settings.arena_max);
  if (!taken) return std::unexpected(AllocatorSettingsError::Refused);
  return {};
}

}  // namespace brisvale::platform
