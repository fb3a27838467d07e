#include "platform/allocator_settings.h"

#include <malloc.h>

#include <climits>

namespace brisvale::platform {

std::string display_allocator_settings_error(AllocatorSettingsError error) {
  switch (error) {
    case AllocatorSettingsError::Refused:
      return "the memory allocator did not take its settings";
  }
  return "the memory allocator's settings failed";
}

AllocatorSettings program_allocator_settings() {
  return AllocatorSettings{.mmap_threshold = 1 << 20, .arena_max = 2};
}

std::expected<void, AllocatorSettingsError> apply_allocator_settings(const AllocatorSettings& settings) {
  if (settings.mmap_threshold > static_cast<size_t>(INT_MAX)) return std::unexpected(AllocatorSettingsError::Refused);
  // mallopt answers 1 when it took the setting, 0 when not.
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(settings.mmap_threshold)) != 1) {
    return std::unexpected(AllocatorSettingsError::Refused);
  }
  if (::mallopt(M_ARENA_MAX, settings.arena_max) != 1) return std::unexpected(AllocatorSettingsError::Refused);
  return {};
}

}  // namespace brisvale::platform
