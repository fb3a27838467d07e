// Preview rendering: at most 32 MiB of JPEG, PNG or WebP bytes become a JPEG of at most 8 MiB
// that fits a square of 384, 2048 or 3840 pixels, with the recorded orientation applied.
//
// Input that would cost too much memory is refused from its header, before any pixel is
// decoded. Renders of images of 24,000,001 pixels or more are serialised by one process-wide
// lock; that lock is the only state kept between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <vector>

#include "desktop/browser/browse_error.h"
#include "desktop/preview/preview_size.h"

namespace brisvale::desktop {

struct RenderedPreview {
  std::vector<uint8_t> jpeg;  // at most 8,388,608 bytes
  uint32_t width = 0;         // of the encoded JPEG, after orientation and fitting
  uint32_t height = 0;
};

inline constexpr uint64_t kMaxPreviewInputBytes = 33'554'432;
inline constexpr uint32_t kMaxDecodedSide = 65'535;
inline constexpr uint64_t kDecoderAllocationBudget = 536'870'912;
inline constexpr uint64_t kMaxPreviewPixels = 120'000'000;
inline constexpr uint64_t kMaxDecodedImageBytes = 503'316'480;
inline constexpr uint64_t kLargeDecodePixels = 24'000'001;

// TooLarge, Unsupported: see the limits above.
BrowseResult<RenderedPreview> render_preview(std::span<const uint8_t> bytes, PreviewSize size);

// True when a render of this many pixels must hold the large-decode lock.
bool needs_large_decode_lock(uint64_t pixels);

// The guard of the process-wide large-decode lock, waiting while another thread holds it.
std::unique_lock<std::mutex> lock_large_image_decode();

}  // namespace brisvale::desktop
