/*
 * Checks creating, re-reading and refusing the folder key on real files in temporary folders,
 * comparing the returned key with the bytes on disk.
 */
#include "app/workspace/folder_key.h"

#include <gtest/gtest.h>

#include <string>

#include "app/test_support/temp_folder.h"

namespace brisvale::app {
namespace {

using test_support::TempFolder;

TEST(FolderKey, CreatedOnceFromTwoUuidsThenReadBack) {
  TempFolder dir;
  auto created = read_or_create_folder_key(dir.path());
  ASSERT_TRUE(created.has_value());
  const std::string stored = test_support::read_file_bytes(dir / kFolderKeyName);
  ASSERT_EQ(stored.size(), 32u);
  EXPECT_EQ(std::string(created->begin(), created->end()), stored);
  for (size_t half : {0u, 16u}) {
    // Each 16-byte half is a version-4 UUID: byte 6 has 4 in its high nibble (0x4a >> 4 is 4),
    // byte 8 has binary 10 on top (0xb3 >> 6 is 2).
    EXPECT_EQ((*created)[half + 6] >> 4, 4) << half;
    EXPECT_EQ((*created)[half + 8] >> 6, 2) << half;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / kFolderKeyPartialName));
  EXPECT_EQ(read_or_create_folder_key(dir.path()), created);
}

TEST(FolderKey, WrongLengthIsDamagedAndLeftAlone) {
  // An empty file counts as damaged, not as missing, so no new key replaces it.
  for (size_t size : {0u, 31u, 33u}) {
    TempFolder dir;
    const std::string bytes(size, '\x5a');
    test_support::write_file_bytes(dir / kFolderKeyName, bytes);
    auto key = read_or_create_folder_key(dir.path());
    ASSERT_FALSE(key.has_value()) << size;
    EXPECT_EQ(display_folder_key_error(key.error()), "The folder memory key is damaged.");
    EXPECT_EQ(test_support::read_file_bytes(dir / kFolderKeyName), bytes);
  }
}

TEST(FolderKey, LeftoverPartialIsReplacedByANewKey) {
  TempFolder dir;
  // Longer than a key: without truncation, 8 old bytes would follow the 32 new ones.
  test_support::write_file_bytes(dir / kFolderKeyPartialName, std::string(40, 'p'));
  auto key = read_or_create_folder_key(dir.path());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(test_support::read_file_bytes(dir / kFolderKeyName), std::string(key->begin(), key->end()));
  EXPECT_FALSE(std::filesystem::exists(dir / kFolderKeyPartialName));
}

TEST(FolderKey, UnreadableKeyIsReported) {
  TempFolder dir;
  // A directory exists but has no bytes to read, and unlike a file without read permission it also
  // fails for root.
  std::filesystem::create_directory(dir / kFolderKeyName);
  auto key = read_or_create_folder_key(dir.path());
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(display_folder_key_error(key.error()), "The folder memory key could not be read.");
}

}  // namespace
}  // namespace brisvale::app
