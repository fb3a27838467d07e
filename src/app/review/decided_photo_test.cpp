// The keys of decided photos on cards whose volume tells nothing (tmpfs): an opening reads a decided
// photo only where its file no longer shows the key recorded when its contents were last found as
// decided, records keys only for files that have settled, and drops a key with its decision.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/review/decided_photo.h"
#include "app/review/folder_place.h"
#include "app/review/session_commands.h"
#include "app/review/session_loading.h"
#include "app/test_support/drive_folder_fixture.h"
#include "platform/clock.h"
#include "platform/write_faults.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using test_support::TmpfsCard;

class DecidedPhotoTest : public test_support::TwoCardsFixture {
 public:
  void TearDown() override {
    opened_.reset();
    TwoCardsFixture::TearDown();
  }

  // The key a file shows now.
  static PhotoStatKey key_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    const auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return PhotoStatKey{static_cast<uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                        static_cast<uint64_t>(st.st_ino)};
  }

  // Keys are recorded only for files whose times lie two seconds behind the check: the checks of
  // this workspace's openings begin three seconds ahead of now.
  void let_the_photos_settle() {
    workspace_->photo_check_clock = [] { return platform::unix_nanos_now() + 3'000'000'000; };
  }

  std::vector<VerifiedPhoto> stored_keys() {
    auto db = lock_folder_memory(workspace_->folder_memory);
    EXPECT_TRUE(db.has_value());
    auto keys = read_verified_photos(**db, folder_id_);
    EXPECT_TRUE(keys.has_value());
    std::vector<VerifiedPhoto> sorted = keys.value_or(std::vector<VerifiedPhoto>{});
    std::ranges::sort(sorted, {}, &VerifiedPhoto::image_id);
    return sorted;
  }

  // The stored key of a decision is replaced by `key`, as if that file had been found as decided.
  void store_key(const pairing::PendingDecision& decision, const PhotoStatKey& key) {
    auto db = lock_folder_memory(workspace_->folder_memory);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(write_verified_photos(**db, folder_id_,
                                      {VerifiedPhoto{decision.image.id, decision.expected_image_revision, key}})
                    .has_value());
  }

  // Card A is taken out and put back, a new mount, and the folder checked again: its decisions are
  // sorted by its photos.
  void card_a_again() {
    card_in(*card_a_, root_);
    const auto checked = check_folder_again(*workspace_, folder_id_);
    ASSERT_TRUE(checked.has_value()) << display_folder_error(checked.error());
  }

  // The program started again, and the folder opened and judged as the start-up restore does
  // before it takes the workspace lock, nothing stored yet.
  ScannedFolder* scan_anew() {
    workspace_.reset();
    auto reopened = open_workspace(temp_ / "data", std::nullopt);
    EXPECT_TRUE(reopened.has_value());
    if (!reopened) return nullptr;
    workspace_ = *reopened;
    auto opened = open_granted_folder(*workspace_, root_);
    EXPECT_TRUE(opened.has_value());
    if (!opened) return nullptr;
    opened_ = std::move(*opened);
    auto* scanned = std::get_if<ScannedFolder>(&*opened_);
    EXPECT_TRUE(scanned == nullptr || scanned->opening.verdict == PlaceVerdict::ByPhotos);
    return scanned;
  }

  VerifiedPhoto verified(size_t decision, const std::string& name) const {
    return {decisions_[decision].image.id, decisions_[decision].expected_image_revision, key_of(root_ / name)};
  }

  std::optional<OpenedFolder> opened_;
};

TEST_F(DecidedPhotoTest, AnOpeningRecordsTheKeysOfThePhotosItFoundByTheirContents) {
  let_the_photos_settle();
  card_a_again();
  std::vector<VerifiedPhoto> expected{verified(0, "a.jpg"), verified(1, "b.jpg")};
  std::ranges::sort(expected, {}, &VerifiedPhoto::image_id);
  EXPECT_EQ(stored_keys(), expected);
  expect_all_decisions_kept();
}

// a.jpg is edited, and its stored key made the one its edited file shows, but for what the row
// changes: only a look at its contents sets its decision aside, so a decision that stays pending
// was taken by its key without a read. b.jpg has no key and is read, and found as decided.
struct KeyRow {
  const char* name;
  // What the stored key differs in from the edited file's key.
  void (*differ)(PhotoStatKey&);
  // The key is stored for another revision of the photo than its decision's.
  bool other_revision;
  bool read_again;
};

void PrintTo(const KeyRow& row, std::ostream* out) { *out << row.name; }

class DecidedPhotoKeyTest : public DecidedPhotoTest, public testing::WithParamInterface<KeyRow> {};

TEST_P(DecidedPhotoKeyTest, APhotoIsTakenByItsKeyOnlyWhileItsFileShowsIt) {
  const KeyRow& row = GetParam();
  test_support::write_file_bytes(root_ / "a.jpg", "edited a.jpg");
  PhotoStatKey key = key_of(root_ / "a.jpg");
  row.differ(key);
  pairing::PendingDecision keyed = decisions_[0];
  if (row.other_revision) keyed.expected_image_revision = "another revision of a.jpg";
  store_key(keyed, key);

  card_a_again();
  if (row.read_again) {
    EXPECT_EQ(stored_decisions(), std::vector<std::string>{decisions_[1].image.id});
    EXPECT_EQ(aside_decisions(), std::vector<std::string>{decisions_[0].image.id});
  } else {
    expect_all_decisions_kept();
    EXPECT_TRUE(aside_decisions().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DecidedPhotoKeyTest,
    testing::Values(KeyRow{"Matches", [](PhotoStatKey&) {}, false, false},
                    KeyRow{"SizeDiffers", [](PhotoStatKey& k) { k.size += 1; }, false, true},
                    KeyRow{"LastWriteDiffers", [](PhotoStatKey& k) { k.modified_ns -= 1; }, false, true},
                    KeyRow{"StatusChangeDiffers", [](PhotoStatKey& k) { k.changed_ns -= 1; }, false, true},
                    KeyRow{"InodeDiffers", [](PhotoStatKey& k) { k.inode += 1; }, false, true},
                    KeyRow{"OfAnotherRevision", [](PhotoStatKey&) {}, true, true}),
    [](const testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

TEST_F(DecidedPhotoTest, APhotoJustWrittenLeavesNoKey) {
  for (const char* name : {"a.jpg", "b.jpg"}) {
    test_support::write_file_bytes(card_a_->files() / name, std::string("card A ") + name);
  }
  card_a_again();
  expect_all_decisions_kept();
  EXPECT_TRUE(stored_keys().empty());
}

// Where the check lies from the photo's last write and status change, as the filesystem's clock
// tells them: a key is recorded only for a photo whose times lie well behind the check, so that no
// write in the same tick of that clock can follow unseen. Times ahead of the check (a drive whose
// clock runs ahead) tell nothing of when the photo last changed.
TEST_F(DecidedPhotoTest, AKeyIsRecordedOnlyForAPhotoWhoseTimesLieWellBehindTheCheck) {
  struct Row {
    const char* name;
    int64_t check_after_ns;
    bool recorded;
  };
  const Row rows[] = {
      {"in the same tick", 0, false},
      {"a second after", 1'000'000'000, false},
      {"three seconds after", 3'000'000'000, true},
      {"three seconds before", -3'000'000'000, false},
      {"an hour before", -3'600'000'000'000, false},
  };
  auto* scanned = scan_anew();
  ASSERT_NE(scanned, nullptr);
  const auto relative = scanned->folder.item_paths.find_path(scanned->folder.listing.items, decisions_[0].image.id);
  ASSERT_TRUE(relative.has_value());
  const PhotoStatKey key = key_of(root_ / "a.jpg");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PhotoChecks checks =
        start_photo_checks(scanned->folder, {}, std::max(key.modified_ns, key.changed_ns) + row.check_after_ns);
    EXPECT_TRUE(is_decided_photo(checks, decisions_[0].image.id, *relative, decisions_[0].expected_image_revision));
    EXPECT_EQ(checks.verified.size(), row.recorded ? 1u : 0u);
  }
}

TEST_F(DecidedPhotoTest, AKeyGoesWithItsDecision) {
  let_the_photos_settle();
  card_a_again();
  ASSERT_EQ(stored_keys().size(), 2u);
  // A key the build before this one left behind when it dropped its decision.
  pairing::PendingDecision gone;
  gone.image.id = "gone-image";
  gone.expected_image_revision = "r";
  store_key(gone, PhotoStatKey{});

  ASSERT_TRUE(discard_decision(*workspace_, folder_id_, decisions_[0].image.id).has_value());
  // Card B's b.jpg is another photo: card A's decision on it is kept aside with its key, and the
  // opening drops the key of no decision.
  card_in(*card_b_, root_);
  ASSERT_TRUE(check_folder_again(*workspace_, folder_id_).has_value());
  ASSERT_EQ(aside_decisions(), std::vector<std::string>{decisions_[1].image.id});
  ASSERT_EQ(stored_keys().size(), 1u);
  EXPECT_EQ(stored_keys()[0].image_id, decisions_[1].image.id);

  ASSERT_TRUE(drop_kept_decisions(*workspace_, folder_id_).has_value());
  EXPECT_TRUE(stored_keys().empty());
}

// The start-up restore judges an opening before it takes the workspace lock and judges it again
// when a decision changed meanwhile: the photos the first judging read are taken as it found them.
TEST_F(DecidedPhotoTest, AJudgingAgainTakesWhatTheFirstOneRead) {
  auto* scanned = scan_anew();
  ASSERT_NE(scanned, nullptr);
  ASSERT_EQ(scanned->opening.verdict, PlaceVerdict::ByPhotos);

  // a.jpg is edited after the first judging read it; what that judging found is made to name the
  // file as it is now, so that only a second read of a.jpg would set its decision aside.
  test_support::write_file_bytes(root_ / "a.jpg", "edited a.jpg");
  scanned->opening.sort.verified = {verified(0, "a.jpg")};
  // Meanwhile b.jpg's decision is discarded.
  ReviewSessionWrite change;
  change.folder_id = folder_id_;
  change.revision = static_cast<uint64_t>(*stored_revision()) + 1;
  change.removals = {decisions_[1].image.id};
  ASSERT_TRUE(save_review_session(workspace_->folder_memory, change).has_value());

  ASSERT_TRUE(settle_opening(*workspace_, scanned->folder, std::move(scanned->opening)).has_value());
  EXPECT_EQ(stored_decisions(), std::vector<std::string>{decisions_[0].image.id});
  EXPECT_TRUE(aside_decisions().empty());
}

// The disk fills up at every write in turn while an opening records the keys of the photos it read:
// the opening goes on regardless, its review whole, and the keys are all written or none; once
// space is given back, the next opening writes them.
using DecidedPhotoFaultTest = test_support::WithWriteFaults<DecidedPhotoTest>;

TEST_F(DecidedPhotoFaultTest, AKeyThatCannotBeWrittenFailsNoOpening) {
  constexpr uint64_t kMostRuns = 100;
  let_the_photos_settle();
  bool reached_every_write = false;
  for (uint64_t n = 1; n < kMostRuns && !reached_every_write; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    exec_on(workspace_->folder_memory, "DELETE FROM verified_photos");
    card_in(*card_a_, root_);
    platform::arm_write_faults(n, ENOSPC);
    const auto checked = check_folder_again(*workspace_, folder_id_);
    reached_every_write = platform::counted_writes() < n;
    platform::disarm_write_faults();
    ASSERT_TRUE(checked.has_value()) << display_folder_error(checked.error());
    expect_all_decisions_kept();
    EXPECT_TRUE(aside_decisions().empty());
    const size_t written = stored_keys().size();
    EXPECT_TRUE(written == 0 || written == 2) << written;

    card_a_again();
    EXPECT_EQ(stored_keys().size(), 2u);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(reached_every_write);
}

}  // namespace
}  // namespace brisvale::app
