// Test support: marks the one preview that an open folder's cache holds, so that a test can tell
// an answer served from the cache (it carries the mark) from one rendered again. Header-only, so
// it stays out of the product library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/workspace/workspace.h"

namespace brisvale::app::test_support {

// Flips one byte in the middle of the cached preview's JPEG (its size stays) and returns the
// marked bytes; empty when the folder's cache does not hold exactly one preview.
inline std::vector<uint8_t> mark_cached_preview(DesktopWorkspace& workspace, const std::string& folder_id) {
  auto browser = workspace.browser.lock();
  EXPECT_TRUE(browser.has_value());
  if (!browser) return {};
  auto& cache = (**browser).folders.at(folder_id).preview_cache;
  EXPECT_EQ(cache.size(), 1u);
  if (cache.size() != 1 || cache.front().jpeg.empty()) return {};
  std::vector<uint8_t>& jpeg = cache.front().jpeg;
  jpeg[jpeg.size() / 2] ^= 0x5a;
  return jpeg;
}

}  // namespace brisvale::app::test_support
