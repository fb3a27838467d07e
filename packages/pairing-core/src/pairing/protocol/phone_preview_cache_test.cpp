/*
 * Checks what PhonePreviewCache keeps and drops by filling small caches through insert, then
 * looking ids up with find and sums with totals. Time enters only as the `now` given to insert, so
 * no clock is needed. The cases go from the entry bound through expiry and the byte bound to
 * refusals, shared bytes and poisoning, and each builds its own cache.
 */
#include "pairing/protocol/phone_preview_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace brisvale::pairing {
namespace {

CachedPhonePreview preview_of(size_t size, int64_t expires_at) {
  return CachedPhonePreview{"device", "source", "image/jpeg", std::make_shared<const std::vector<uint8_t>>(size, 0xAB),
                            expires_at, 0};
}

std::string id(int n) { return "p" + std::to_string(n); }

TEST(PhonePreviewCacheTest, AFullCacheEvictsExactlyTheOldestEntry) {
  PhonePreviewCache cache(1 << 20, 64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(cache.insert(id(i), preview_of(10, 1000), 0), PreviewCacheInsert::Stored);
  // Reading an entry neither renews nor protects it.
  ASSERT_TRUE(cache.find(id(0)).has_value());
  ASSERT_EQ(cache.insert(id(64), preview_of(10, 1000), 0), PreviewCacheInsert::Stored);
  EXPECT_FALSE(cache.find(id(0)).has_value());
  for (int i = 1; i <= 64; ++i) EXPECT_TRUE(cache.find(id(i)).has_value()) << i;
  EXPECT_EQ(cache.totals()->entries, 64u);
  EXPECT_EQ(cache.totals()->bytes, 640u);
  // The 65th insertion carries sequence 65, so numbering starts at 1.
  EXPECT_EQ(cache.find(id(64))->sequence, 65u);
}

TEST(PhonePreviewCacheTest, ExpiredEntriesGoFirstAndLiveOnesStayWhenThatMakesRoom) {
  PhonePreviewCache cache(1 << 20, 4);
  cache.insert(id(0), preview_of(10, 100), 0);  // live
  cache.insert(id(1), preview_of(10, 50), 0);   // expires at 50
  cache.insert(id(2), preview_of(10, 100), 0);  // live
  cache.insert(id(3), preview_of(10, 50), 0);   // expires at 50
  // At 50 both entries that expire at 50 are pruned, which leaves 2 of 4. The new one then fits,
  // so id 0 stays although it is the oldest.
  ASSERT_EQ(cache.insert(id(4), preview_of(10, 200), 50), PreviewCacheInsert::Stored);
  EXPECT_TRUE(cache.find(id(0)).has_value());
  EXPECT_FALSE(cache.find(id(1)).has_value());
  EXPECT_TRUE(cache.find(id(2)).has_value());
  EXPECT_FALSE(cache.find(id(3)).has_value());
  EXPECT_EQ(cache.totals()->entries, 3u);
  EXPECT_EQ(cache.totals()->bytes, 30u);
}

TEST(PhonePreviewCacheTest, TheByteBoundEvictsOldestUntilTheNewPreviewFits) {
  PhonePreviewCache cache(100, 64);
  cache.insert(id(0), preview_of(40, 1000), 0);
  cache.insert(id(1), preview_of(40, 1000), 0);
  cache.insert(id(2), preview_of(20, 1000), 0);
  // The cache is full at 100 bytes. Dropping 40 leaves 60, still too much beside 70; dropping the
  // next 40 leaves 20, and 20 + 70 = 90 fits.
  ASSERT_EQ(cache.insert(id(3), preview_of(70, 1000), 0), PreviewCacheInsert::Stored);
  EXPECT_FALSE(cache.find(id(0)).has_value());
  EXPECT_FALSE(cache.find(id(1)).has_value());
  EXPECT_TRUE(cache.find(id(2)).has_value());
  EXPECT_EQ(cache.totals()->bytes, 90u);

  EXPECT_EQ(cache.insert(id(4), preview_of(101, 1000), 0), PreviewCacheInsert::TooLarge);
  EXPECT_EQ(cache.totals()->bytes, 90u) << "a refused preview evicts nothing";
  // Exactly the byte bound is accepted, but the 20 and the 70 bytes must both go first.
  EXPECT_EQ(cache.insert(id(5), preview_of(100, 1000), 0), PreviewCacheInsert::Stored);
  EXPECT_EQ(cache.totals()->entries, 1u);
}

TEST(PhonePreviewCacheTest, SharesTheBytesAndFailsOncePoisoned) {
  PhonePreviewCache cache(100, 4);
  CachedPhonePreview entry = preview_of(5, 1000);
  // Taken before the entry is moved, to compare addresses: find must return the same vector, not
  // an equal one.
  const auto bytes = entry.bytes;
  cache.insert(id(0), std::move(entry), 0);
  EXPECT_EQ(cache.find(id(0))->bytes.get(), bytes.get());
  EXPECT_FALSE(cache.find("unknown").has_value());

  cache.poison_for_test();
  EXPECT_EQ(cache.insert(id(1), preview_of(5, 1000), 0), PreviewCacheInsert::Poisoned);
  EXPECT_FALSE(cache.find(id(0)).has_value());
  // With an entry bound of 0 the count can never be below it, and there is nothing to evict.
  PhonePreviewCache empty(100, 0);
  EXPECT_EQ(empty.insert(id(0), preview_of(5, 1000), 0), PreviewCacheInsert::NoRoom);
}

}  // namespace
}  // namespace brisvale::pairing
