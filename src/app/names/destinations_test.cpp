#include "app/names/destinations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/test_support/temp_folder.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;

class DestinationsTest : public ::testing::Test {
 protected:
  desktop::AuthorizedFolder open() {
    auto folder = desktop::open_authorized_folder(temp_.path());
    EXPECT_TRUE(folder.has_value());
    return *folder;
  }
  void make_dir(const std::string& name) { fs::create_directory(temp_ / name); }

  test_support::TempFolder temp_;
};

TEST_F(DestinationsTest, ListsSubfoldersWithTheirIdsAndResolvesThem) {
  make_dir("Trips");
  make_dir("a b");
  make_dir("x-41");
  make_dir(".hidden");
  make_dir(std::string(130, 'b') + " c");  // not a safe id and too long for the hex form
  make_dir("con");                         // a name the file name rule refuses
  test_support::write_file_bytes(temp_ / "file.jpg", "x");
  fs::create_directory_symlink(temp_ / "Trips", temp_ / "link");
  const auto folder = open();

  const std::vector<DestinationPair> expected = {{"Trips", "Trips"}, {"x-612062", "a b"}, {"x-41", "x-41"}};
  EXPECT_EQ(list_destination_folders(folder), expected);

  EXPECT_EQ(resolve_destination_folder(folder, "x-612062"), (DestinationFolder{"a b", folder.path / "a b"}));
  // "x-41" is its own id: it names the folder "x-41", not "A".
  EXPECT_EQ(resolve_destination_folder(folder, "x-41"), (DestinationFolder{"x-41", folder.path / "x-41"}));
  for (const char* id : {"link", "file.jpg", "missing", "x-2e2e", "..", "x-"}) {
    EXPECT_EQ(resolve_destination_folder(folder, id), std::nullopt) << id;
  }
  // A subfolder that later becomes a link is not resolved either.
  fs::remove(temp_ / "x-41");
  fs::create_directory_symlink(temp_ / "Trips", temp_ / "x-41");
  EXPECT_EQ(resolve_destination_folder(folder, "x-41"), std::nullopt);
}

TEST_F(DestinationsTest, PhoneSeesTheFirst32ShownWhole) {
  for (int i = 0; i < 40; ++i) make_dir("d" + std::to_string(100 + i));
  make_dir("a" + std::string(129, 'x'));  // sorted first, but its name would have to be cut
  const auto folder = open();
  EXPECT_EQ(list_destination_folders(folder).size(), 41u);
  const auto phone = list_phone_destinations(folder);
  ASSERT_EQ(phone.size(), 32u);
  EXPECT_EQ(phone.front().name, "d100");
  EXPECT_EQ(phone.front().destination, (pairing::DestinationRef{pairing::DestinationKind::Folder, "d100"}));
  EXPECT_EQ(phone.back().name, "d131");
}

TEST_F(DestinationsTest, WindowListStopsAt100) {
  for (int i = 0; i < 120; ++i) make_dir("f" + std::to_string(1000 + i));
  const auto pairs = list_destination_folders(open());
  ASSERT_EQ(pairs.size(), 100u);
  EXPECT_EQ(pairs.back().name, "f1099");
}

TEST_F(DestinationsTest, UnreadableFolderGivesNothing) {
  desktop::AuthorizedFolder closed{temp_.path(), nullptr};
  EXPECT_TRUE(list_destination_folders(closed).empty());
  EXPECT_EQ(resolve_destination_folder(closed, "Trips"), std::nullopt);
}

}  // namespace
}  // namespace brisvale::app
