#include "platform/allocator_settings.h"

#include <malloc.h>

#include <climits>
#include <cstdlib>

namespace brisvale::platform {

namespace {

// One setting, unless the person running the program set it through the C library's own
// environment variable, which then stands; mallopt answers 1 when it took the setting.
bool take(int parameter, const char* variable, size_t value) {
  if (std::getenv(variable) != nullptr) return true;
  return value <= static_cast<size_t>(INT_MAX) && ::mallopt(parameter, static_cast<int>(value)) == 1;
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
  const bool taken = take(M_MMAP_THRESHOLD, "MALLOC_MMAP_THRESHOLD_", settings.mmap_threshold) &&
                     take(M_TRIM_THRESHOLD, "MALLOC_TRIM_THRESHOLD_", settings.trim_threshold) &&
                     take(M_TOP_PAD, "MALLOC_TOP_PAD_", settings.top_pad) &&
                     take(M_ARENA_MAX, "MALLOC_ARENA_MAX", settings.arena_max);
  if (!taken) return std::unexpected(AllocatorSettingsError::Refused);
  return {};
}

}  // namespace brisvale::platform
