/*
 * Checks that ScanArray keeps its contents through element-wise and bulk appends, works with
 * standard algorithms through its raw pointers, and hands over its pages when moved.
 */
#include "desktop/browser/scan_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace brisvale::desktop {
namespace {

// Growing past many pages moves what was written along with the pages.
TEST(ScanArray, KeepsItsValuesWhileGrowing) {
  ScanArray<uint32_t> values;
  EXPECT_TRUE(values.empty());
  // The 12,000,000 bytes outgrow the first 64 KiB mapping, which doubles eight times to 16 MiB.
  for (uint32_t i = 0; i < 3000000; ++i) values.push_back(i * 7u);
  ASSERT_EQ(values.size(), 3000000u);
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 7u) << i;

  ScanArray<char> bytes;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string part = std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'n');
    bytes.append(part.data(), part.size());
    expected += part;
  }
  EXPECT_EQ(std::string(bytes.data(), bytes.size()), expected);
}

TEST(ScanArray, FillsSortsAndMoves) {
  ScanArray<int> filled(70000, -1);
  EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](int v) { return v == -1; }));
  // 40503 shares no factor with 70000, so the products modulo 70000 hit each of 0 to 69999 once;
  // sorted, each value equals its index.
  for (size_t i = 0; i < filled.size(); ++i) filled[i] = static_cast<int>((i * 40503u) % 70000u);
  std::sort(filled.begin(), filled.end());
  for (size_t i = 0; i < filled.size(); ++i) ASSERT_EQ(filled[i], static_cast<int>(i));

  ScanArray<int> moved(std::move(filled));
  EXPECT_EQ(moved.size(), 70000u);
  EXPECT_TRUE(filled.empty());
  EXPECT_EQ(moved[69999], 69999);
  ScanArray<int> assigned;
  // Gives the target its own mapping, so the move assignment must release pages before taking over
  // others.
  assigned.push_back(5);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.size(), 70000u);
  EXPECT_EQ(assigned[1], 1);
}

}  // namespace
}  // namespace brisvale::desktop
