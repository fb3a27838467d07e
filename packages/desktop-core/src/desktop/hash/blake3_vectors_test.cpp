// Placeholder so the package has a test target until its modules land.
#include <gtest/gtest.h>

#include <blake3.h>

TEST(Blake3Library, Links) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  EXPECT_EQ(out[0], 0xaf);  // BLAKE3("") begins af1349b9
}
