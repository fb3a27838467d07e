#include "desktop/browser/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "desktop/test_support/test_folder.h"
#include "platform/directory_listing.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

using test_support::TestFolder;

IdKey test_key() {
  IdKey key{};
  key.fill(0x5a);
  return key;
}

ScanSeed seed_for(const AuthorizedFolder& folder, std::string id = "0123456789abcdef0123456789abcdef") {
  ScanSeed seed;
  seed.folder.granted = folder;
  seed.folder.listing.id = std::move(id);
  seed.folder.listing.name = "Pictures";
  seed.id_key = test_key();
  return seed;
}

OpenFolder scan(const TestFolder& folder) {
  BrowseResult<OpenFolder> scanned = scan_folder(seed_for(folder.authorized()));
  EXPECT_TRUE(scanned.has_value());
  return scanned ? std::move(*scanned) : OpenFolder{};
}

std::vector<std::string> names_of(const FolderListing& listing) {
  std::vector<std::string> names;
  for (const MediaItem& item : listing.items) names.push_back(item.name);
  return names;
}

TEST(Scan, EmptyFolder) {
  TestFolder folder;
  OpenFolder scanned = scan(folder);
  EXPECT_TRUE(scanned.listing.items.empty());
  EXPECT_EQ(scanned.listing.skipped, 0u);
  EXPECT_FALSE(scanned.listing.truncated);
  EXPECT_EQ(scanned.listing.name, "Pictures");
}

TEST(Scan, ListsMediaAndCountsWhatItLeavesOut) {
  TestFolder folder;
  folder.file("photo.jpg", 10);
  folder.file("clip.MOV", 5);
  folder.file("exact.png", kMaxPhotoBytes);
  folder.file("huge.mp4", 6LL << 30);
  folder.file("notes.txt");
  folder.file("._photo.jpg");
  folder.directory("Trips");
  folder.file("Trips/inside.jpg");
  // Counted in skipped: a photo over the limit, links to a file and to a directory, a FIFO.
  folder.file("too-big.webp", kMaxPhotoBytes + 1);
  folder.link("link.jpg", folder.path() / "photo.jpg");
  folder.link("dir-link", folder.path() / "Trips");
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.jpg").c_str(), 0644), 0);

  OpenFolder scanned = scan(folder);
  EXPECT_EQ(names_of(scanned.listing), (std::vector<std::string>{"clip.MOV", "exact.png", "huge.mp4", "photo.jpg"}));
  EXPECT_EQ(scanned.listing.skipped, 4u);
  EXPECT_FALSE(scanned.listing.truncated);

  std::map<std::string, MediaItem> by_name;
  for (const MediaItem& item : scanned.listing.items) by_name[item.name] = item;
  EXPECT_EQ(by_name["clip.MOV"].kind, MediaKind::Video);
  EXPECT_EQ(by_name["huge.mp4"].size, uint64_t{6} << 30);
  EXPECT_EQ(by_name["photo.jpg"].kind, MediaKind::Photo);
  EXPECT_EQ(by_name["photo.jpg"].size, 10u);

  // Every item is reachable through its id, by its exact name.
  ASSERT_EQ(scanned.item_paths.size(), scanned.listing.items.size());
  for (const MediaItem& item : scanned.listing.items) {
    EXPECT_EQ(item.id, item_media_id(test_key(), scanned.listing.id, item.name));
    EXPECT_EQ(scanned.item_paths.find_path(scanned.listing.items, item.id), std::filesystem::path(item.name));
  }
}

TEST(Scan, SortsByNameBytesAndKeepsExactNames) {
  TestFolder folder;
  for (const char* name : {"a2.jpg", "a10.jpg", "B.jpg", "a.jpg", "A.jpg", "x\xff.jpg", "ab.jpg"}) folder.file(name);
  OpenFolder scanned = scan(folder);
  EXPECT_EQ(names_of(scanned.listing), (std::vector<std::string>{"A.jpg", "B.jpg", "a.jpg", "a10.jpg", "a2.jpg",
                                                                "ab.jpg", "x\xEF\xBF\xBD.jpg"}));
  const MediaItem& odd = scanned.listing.items.back();
  EXPECT_EQ(odd.id, item_media_id(test_key(), scanned.listing.id, "x\xff.jpg"));
  EXPECT_EQ(scanned.item_paths.find_path(scanned.listing.items, odd.id)->native(), "x\xff.jpg");
  // Names differing only in case are two items.
  EXPECT_NE(scanned.listing.items[0].id, scanned.listing.items[2].id);
}

// Names that are listed alike (their odd bytes both shown as U+FFFD) keep the listing's order,
// and each keeps its own exact name and id.
TEST(Scan, NamesListedAlikeKeepTheListingOrder) {
  TestFolder folder;
  const std::vector<std::string> odd = {"x\xfe.jpg", "x\xff.jpg", "x\xfd.jpg", "x\xfc.jpg"};
  for (size_t i = 0; i < odd.size(); ++i) folder.file(odd[i], static_cast<off_t>(i + 1));
  folder.file("x.jpg");
  folder.file("y.jpg");
  std::vector<std::string> listing_order;
  auto listing = platform::DirectoryListing::open(folder.authorized().dir->get());
  ASSERT_TRUE(listing.has_value());
  for (auto entry = listing->next(); entry && entry->has_value(); entry = listing->next()) {
    const std::string name((*entry)->name);
    if (std::find(odd.begin(), odd.end(), name) != odd.end()) listing_order.push_back(name);
  }
  ASSERT_EQ(listing_order.size(), odd.size());

  OpenFolder scanned = scan(folder);
  const std::vector<MediaItem>& items = scanned.listing.items;
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].name, "x.jpg");
  EXPECT_EQ(items[5].name, "y.jpg");
  for (size_t i = 0; i < odd.size(); ++i) {
    const MediaItem& item = items[i + 1];
    EXPECT_EQ(item.name, "x\xEF\xBF\xBD.jpg");
    EXPECT_EQ(scanned.item_paths.path_of(items, static_cast<uint32_t>(i + 1)).native(), listing_order[i]);
    EXPECT_EQ(item.id, item_media_id(test_key(), scanned.listing.id, listing_order[i]));
    const size_t made = std::find(odd.begin(), odd.end(), listing_order[i]) - odd.begin();
    EXPECT_EQ(item.size, made + 1);
  }
}

// Relative paths split at "\" as well as "/": a top-level "x\y.jpg" would be read, hashed and
// moved as "x/y.jpg", another file. It is not listed, and no id leads to either file through it.
TEST(Scan, NameHoldingBackslashIsSkipped) {
  TestFolder folder;
  folder.directory("x");
  const uint8_t a[] = {'A'};
  const uint8_t b[] = {'B'};
  folder.write("x/y.jpg", a);
  folder.write("x\\y.jpg", b);
  folder.file("plain.jpg");
  OpenFolder scanned = scan(folder);
  EXPECT_EQ(names_of(scanned.listing), (std::vector<std::string>{"plain.jpg"}));
  EXPECT_EQ(scanned.listing.skipped, 1u);
  EXPECT_EQ(scanned.item_paths.size(), 1u);
  for (const char* name : {"x\\y.jpg", "x/y.jpg"}) {
    const std::string id = item_media_id(test_key(), scanned.listing.id, name);
    EXPECT_FALSE(scanned.item_paths.find_path(scanned.listing.items, id)) << name;
  }
}

TEST(Scan, ModifiedTimeInWholeSecondsFromTheEpoch) {
  TestFolder folder;
  folder.file("after.jpg");
  folder.set_mtime("after.jpg", 1, 999999999);
  folder.file("epoch.jpg");
  folder.set_mtime("epoch.jpg", 0);
  folder.file("before.jpg");
  folder.set_mtime("before.jpg", -1, 500000000);
  OpenFolder scanned = scan(folder);
  ASSERT_EQ(scanned.listing.items.size(), 3u);
  EXPECT_EQ(scanned.listing.items[0].name, "after.jpg");
  EXPECT_EQ(scanned.listing.items[0].modified, 1);
  EXPECT_EQ(scanned.listing.items[1].modified, std::nullopt);
  EXPECT_EQ(scanned.listing.items[2].modified, 0);
}

TEST(Scan, StopsAtTheItemBound) {
  TestFolder folder;
  for (uint64_t i = 0; i <= kScanMaxItems; ++i) folder.file("p" + std::to_string(i) + ".jpg");
  OpenFolder scanned = scan(folder);
  EXPECT_EQ(scanned.listing.items.size(), kScanMaxItems);
  EXPECT_EQ(scanned.item_paths.size(), kScanMaxItems);
  EXPECT_TRUE(scanned.listing.truncated);
  EXPECT_TRUE(std::is_sorted(scanned.listing.items.begin(), scanned.listing.items.end(),
                             [](const MediaItem& a, const MediaItem& b) { return a.name < b.name; }));

  // Exactly at the bound nothing is left unexamined.
  std::filesystem::remove(folder.path() / "p0.jpg");
  scanned = scan(folder);
  EXPECT_EQ(scanned.listing.items.size(), kScanMaxItems);
  EXPECT_FALSE(scanned.listing.truncated);

  // A read that fails after the last entry still leaves the listing incomplete; at the bound the
  // failure is not counted as a skipped entry, since the scan had stopped there anyway.
  const AuthorizedFolder authorized = folder.authorized();
  platform::ScopedListingFailure failure(authorized.dir->get(), kScanMaxItems, EIO);
  BrowseResult<OpenFolder> failed = scan_folder(seed_for(authorized));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->listing.items.size(), kScanMaxItems);
  EXPECT_EQ(failed->listing.skipped, 0u);
  EXPECT_TRUE(failed->listing.truncated);
}

// A drive that fails part-way (EIO after the first entries) leaves a listing that must not pass
// for complete: a rescan's pruning relies on the flag.
TEST(Scan, ListingThatFailsPartWayIsTruncated) {
  TestFolder folder;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) folder.file(name);
  const AuthorizedFolder authorized = folder.authorized();
  platform::ScopedListingFailure failure(authorized.dir->get(), 2, EIO);
  BrowseResult<OpenFolder> scanned = scan_folder(seed_for(authorized));
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->listing.items.size(), 2u);
  EXPECT_EQ(scanned->item_paths.size(), 2u);
  EXPECT_EQ(scanned->listing.skipped, 1u);
  EXPECT_TRUE(scanned->listing.truncated);
}

// Below the item bound a failed read counts as one skipped entry, wherever it comes.
TEST(Scan, ListingThatFailsAfterItsLastEntryIsTruncated) {
  TestFolder folder;
  for (const char* name : {"a.jpg", "b.jpg", "notes.txt"}) folder.file(name);
  const AuthorizedFolder authorized = folder.authorized();
  platform::ScopedListingFailure failure(authorized.dir->get(), 3, EIO);
  BrowseResult<OpenFolder> scanned = scan_folder(seed_for(authorized));
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(names_of(scanned->listing), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(scanned->listing.skipped, 1u);
  EXPECT_TRUE(scanned->listing.truncated);
}

// Many entries of every name length up to the longest a file system takes, short-string and
// heap-held, some not UTF-8, mixed with entries that are not listed: each item keeps its own
// name, metadata (the size tells which file was read) and id, and its id leads to its file.
TEST(Scan, EveryItemKeepsItsOwnNameMetadataAndId) {
  TestFolder folder;
  std::map<std::string, off_t> size_of;
  for (int i = 0; i < 3000; ++i) {
    const std::string number = std::to_string(i);
    const size_t length = 9 + (i * 37) % 247;
    std::string stem = number + std::string(length - number.size() - 4, i % 2 == 0 ? 'x' : '\xe9');
    if (i % 3 == 0) stem[number.size()] = '\xff';
    const std::string name = stem + (i % 5 == 0 ? ".mp4" : ".jpg");
    ASSERT_LE(name.size(), 255u);
    folder.file(name, i + 1);
    size_of[name] = i + 1;
    if (i % 7 == 0) folder.file(number + ".txt");
    if (i % 11 == 0) folder.directory(number + ".dir.jpg");
  }
  OpenFolder scanned = scan(folder);
  const std::vector<MediaItem>& items = scanned.listing.items;
  ASSERT_EQ(items.size(), size_of.size());
  EXPECT_EQ(scanned.listing.skipped, 0u);
  EXPECT_FALSE(scanned.listing.truncated);
  ASSERT_EQ(scanned.item_paths.size(), items.size());
  std::set<std::string> seen;
  for (uint32_t i = 0; i < items.size(); ++i) {
    const std::string exact = scanned.item_paths.path_of(items, i).native();
    ASSERT_EQ(size_of.count(exact), 1u) << i;
    EXPECT_TRUE(seen.insert(exact).second) << exact;
    EXPECT_EQ(items[i].size, static_cast<uint64_t>(size_of[exact])) << exact;
    EXPECT_EQ(items[i].name, platform::utf8_lossy(exact)) << exact;
    EXPECT_EQ(items[i].id, item_media_id(test_key(), scanned.listing.id, exact)) << exact;
    EXPECT_EQ(scanned.item_paths.find(items, items[i].id), i) << exact;
    if (i > 0) {
      EXPECT_LE(items[i - 1].name, items[i].name);
    }
  }
}

TEST(Scan, UnlistableFolderIsUnreadable) {
  // A descriptor that is not a directory cannot be listed.
  TestFolder folder;
  folder.file("photo.jpg");
  platform::UniqueFd file(::open((folder.path() / "photo.jpg").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  BrowseResult<OpenFolder> scanned =
      scan_folder(seed_for(AuthorizedFolder{folder.path(), platform::share_fd(std::move(file))}));
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error(), BrowseError::Unreadable);
}

}  // namespace
}  // namespace brisvale::desktop
