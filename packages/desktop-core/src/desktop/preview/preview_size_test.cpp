/*
 * Checks the pixel side for each size code, and that 3, the first code past the table, falls back
 * to 384.
 */
#include "desktop/preview/preview_size.h"

#include <gtest/gtest.h>

namespace brisvale::desktop {
namespace {

TEST(PreviewSize, PixelsByCode) {
  EXPECT_EQ(preview_size_pixels(PreviewSize::Thumbnail), 384);
  EXPECT_EQ(preview_size_pixels(PreviewSize::Detail), 2048);
  EXPECT_EQ(preview_size_pixels(PreviewSize::Full), 3840);
  EXPECT_EQ(preview_size_pixels(static_cast<PreviewSize>(3)), 384);
}

}  // namespace
}  // namespace brisvale::desktop
