/*
 * Checks which ids count as gone, using ids made with the same key and folder id as the call under
 * test. One test mixes present and missing names; the other breaks the listing and expects an
 * error instead of a partial answer.
 */
#include "desktop/browser/gone_items.h"

#include <gtest/gtest.h>

#include "desktop/browser/scan.h"
#include "desktop/test_support/test_folder.h"
#include "platform/directory_listing.h"

namespace brisvale::desktop {
namespace {

using test_support::TestFolder;

constexpr std::string_view kFolderId = "0123456789abcdef0123456789abcdef";

IdKey test_key() {
  IdKey key{};
  key.fill(0x33);
  return key;
}

std::string id_of(std::string_view name) { return item_media_id(test_key(), kFolderId, name); }

TEST(GoneItems, OnlyNamesNoEntryCarriesAreGone) {
  TestFolder folder;
  folder.file("a.jpg");
  // One byte over the photo limit: the entry still exists, so its id must not be reported, and the
  // same holds for the directory below.
  folder.file("huge.jpg", static_cast<off_t>(kMaxPhotoBytes) + 1);
  folder.directory("became-a-folder.jpg");
  auto gone = items_gone_from_folder(folder.authorized(), test_key(), kFolderId,
                                     {id_of("a.jpg"), id_of("gone.jpg"), id_of("huge.jpg"),
                                      id_of("became-a-folder.jpg"), id_of("also-gone.png")});
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(*gone, (std::vector<std::string>{id_of("gone.jpg"), id_of("also-gone.png")}));
}

TEST(GoneItems, ListingThatFailsPartWayShowsNothingGone) {
  TestFolder folder;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) folder.file(name);
  const AuthorizedFolder authorized = folder.authorized();
  platform::ScopedListingFailure failure(authorized.dir->get(), 1, EIO);
  // No entry matches this id, so the loop cannot finish early by having seen every candidate and
  // has to run into the failure.
  auto gone = items_gone_from_folder(authorized, test_key(), kFolderId, {id_of("gone.jpg")});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), BrowseError::Unreadable);
}

}  // namespace
}  // namespace brisvale::desktop
