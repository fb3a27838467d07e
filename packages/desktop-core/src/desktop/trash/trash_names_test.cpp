/*
 * Checks the names given to trashed files and the exact bytes of the metadata record, comparing
 * both with literal values.
 */
#include "desktop/trash/trash_names.h"

#include <gtest/gtest.h>

namespace brisvale::desktop {
namespace {

// The first six digits, 0a1b2c, reappear in the "$R" names below, while the unique names carry all
// 32.
const std::string kUuid = "0a1b2c3d4e5f40718293a4b5c6d7e8f9";

TEST(TrashNames, NamesPerProvider) {
  struct Case {
    const char* file;
    const char* volume;
  } cases[] = {
      {"IMG_0001.JPG", "$R0a1b2c.JPG"}, {"README", "$R0a1b2c"},          {".profile", "$R0a1b2c"},
      {"archive.tar.gz", "$R0a1b2c.gz"}, {"photo.", "$R0a1b2c."},        {"..", "$R0a1b2c"},
      {"a..b", "$R0a1b2c.b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(volume_trash_name(kUuid, c.file), c.volume) << c.file;
    EXPECT_EQ(unique_trash_name(kUuid, c.file), kUuid + "-" + c.file) << c.file;
  }
  EXPECT_EQ(volume_metadata_name("$R0a1b2c.JPG"), "$I0a1b2c.JPG");
  EXPECT_EQ(volume_metadata_name("$R"), "$I");
  EXPECT_EQ(volume_metadata_name(kUuid + "-a.jpg"), std::nullopt);

  const std::string fresh = new_trash_uuid_hex();
  EXPECT_EQ(fresh.size(), 32u);
  // Digit 12, counted without hyphens, is the version digit of a UUID; 4 means a random one.
  EXPECT_EQ(fresh[12], '4');
  EXPECT_NE(fresh, new_trash_uuid_hex());
}

TEST(TrashNames, MetadataRecordLayout) {
  const uint64_t when = 0x019DB1DED53E8000ULL;
  const std::string path = recorded_former_path("\\\\?\\D:\\Photos\\a.jpg");
  EXPECT_EQ(path, "D:\\Photos\\a.jpg");
  const std::string record = encode_volume_metadata_record(1000, when, path);
  // 28 bytes come before the path, then 15 characters and a terminator at two bytes each: 28 + 2 *
  // 16 = 60.
  ASSERT_EQ(record.size(), 60u);
  // The explicit length keeps the embedded zero bytes; without it the string would end after the
  // first byte.
  std::string expected("\x02\0\0\0\0\0\0\0" "\xE8\x03\0\0\0\0\0\0" "\x00\x80\x3E\xD5\xDE\xB1\x9D\x01" "\x10\0\0\0", 28);
  for (char c : path) expected += std::string{c, '\0'};
  expected += std::string(2, '\0');
  EXPECT_EQ(record, expected);

  // Characters outside the basic plane take two units; N counts units, not characters.
  const std::string astral = encode_volume_metadata_record(0, 0, "/\xF0\x9F\x98\x80");
  EXPECT_EQ(astral.size(), 28u + 2 * 4);
  EXPECT_EQ(astral.substr(24, 4), std::string("\x04\0\0\0", 4));
  // The slash fills bytes 28 and 29, so the surrogate pair D83D DE00 starts at 30, low byte first.
  EXPECT_EQ(astral.substr(30, 4), std::string("\x3D\xD8\x00\xDE", 4));
  EXPECT_EQ(recorded_former_path("\\\\?\\"), "");
  EXPECT_EQ(recorded_former_path("/home/u/a.jpg"), "/home/u/a.jpg");
}

}  // namespace
}  // namespace brisvale::desktop
