// The C library allocator's settings for this program, applied once at start-up by every main
// that serves phones (the program, its test hosts, the benchmarks). The service's pool threads
// each allocate and free large buffers (16 MiB media windows, full-size decode buffers); left to
// its defaults, glibc gives each thread an arena of its own and raises its mmap threshold after
// the first large free, so those buffers come from the arenas' heaps afterwards and their pages
// stay resident long after the burst that needed them.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace brisvale::platform {

enum class AllocatorSettingsError {
  Refused,  // the allocator did not take a setting (another allocator, or a sanitizer's)
};

std::string display_allocator_settings_error(AllocatorSettingsError error);

struct AllocatorSettings {
  // Allocations of at least this size are mapped on their own and unmapped when freed; fixed, so
  // that a large free never raises it.
  size_t mmap_threshold = 0;
  // Free memory at the top of a heap is given back once there is more than `top_pad` and this of
  // it, down to `top_pad`: what stays lets the next stream's buffers reuse resident pages rather
  // than fault in new ones.
  size_t trim_threshold = 0;
  size_t top_pad = 0;
  // The most arenas the allocator makes, however many threads allocate.
  size_t arena_max = 0;
};

// The settings this program runs with.
AllocatorSettings program_allocator_settings();

// Applies `settings` to the process's allocator; call before any thread starts. A setting given
// through the C library's own environment (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_,
// MALLOC_TOP_PAD_, MALLOC_ARENA_MAX, or the matching glibc.malloc.* entry of GLIBC_TUNABLES) is
// left as it was set.
std::expected<void, AllocatorSettingsError> apply_allocator_settings(
    const AllocatorSettings& settings = program_allocator_settings());

}  // namespace brisvale::platform
