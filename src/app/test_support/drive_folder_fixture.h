// Test support for the drive tests: a photo folder on a drive mounted at a fixed place, and the
// program started again over the same data. What the tests look at: the pending, held and
// kept-aside decisions, the folders listed as not available, and the refusals' sentences.
// Header-only, so it stays out of the product library.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/folders/folder_restore.h"
#include "app/host/session_requests.h"
#include "app/review/folder_place.h"
#include "app/store/folder_memory_store.h"
#include "app/test_support/apply_fixture.h"
#include "app/workspace/folder_presence.h"
#include "platform/test_support/write_fault_vfs.h"
#include "platform/write_faults.h"

namespace brisvale::app::test_support {

inline bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

inline bool is_mount_point(const std::filesystem::path& path) { return run_quietly("mountpoint -q " + quoted(path)); }

// A drive whose volume has no identity of its own: a tmpfs kept mounted out of sight and bound at
// the drive's place, so that it can go away and come back with its files. Every tmpfs names the
// same source, so two of them at one place look alike but for what they hold.
class TmpfsCard {
 public:
  TmpfsCard(const std::filesystem::path& work, const std::string& name) : hidden_(work / ("tmpfs-" + name)) {
    std::filesystem::create_directories(hidden_);
    if (::geteuid() != 0) {
      reason_ = "mounting a tmpfs needs root";
      return;
    }
    if (!run_quietly("mount -t tmpfs -o size=8m tmpfs " + quoted(hidden_))) reason_ = "no tmpfs could be mounted";
  }
  TmpfsCard(const TmpfsCard&) = delete;
  TmpfsCard& operator=(const TmpfsCard&) = delete;
  ~TmpfsCard() {
    if (!reason_) (void)run_quietly("umount -l " + quoted(hidden_));
  }

  const std::optional<std::string>& unavailable() const { return reason_; }
  // Where its files are, whether or not it is at the place.
  const std::filesystem::path& files() const { return hidden_; }
  bool insert_at(const std::filesystem::path& place) const {
    return run_quietly("mount --bind " + quoted(hidden_) + " " + quoted(place));
  }
  static bool take_out_of(const std::filesystem::path& place) { return run_quietly("umount -l " + quoted(place)); }

 private:
  std::filesystem::path hidden_;
  std::optional<std::string> reason_;
};

// The fixture's workspace with the folder at `root_`, and what the tests look at: the stored and
// the held decisions, and the start of the program over the same data.
class DriveFolderFixture : public ApplyFixture {
 public:
  void TearDown() override { workspace_.reset(); }

  void grant_with_decisions(const std::vector<std::pair<std::string, pairing::DecisionAction>>& decided) {
    auto granted = grant_folder(*workspace_, root_);
    ASSERT_TRUE(granted.has_value()) << display_folder_error(granted.error());
    folder_id_ = granted->id;
    decide_on_phone(decided, decisions_);
  }

  // The phone decides on the photos of the folder as it is listed now; a keep goes to "Keep".
  void decide_on_phone(const std::vector<std::pair<std::string, pairing::DecisionAction>>& decided,
                       std::vector<pairing::PendingDecision>& made) {
    for (const auto& [name, action] : decided) {
      auto decision = decision_for(name, action, action == pairing::DecisionAction::Keep ? std::optional<std::string>("Keep")
                                                                               : std::nullopt);
      const auto reply = phone_set_decision(*workspace_, folder_id_, {review_session_id(folder_id_), decision});
      ASSERT_TRUE(std::holds_alternative<pairing::session_reply::Message>(reply));
      made.push_back(decision);
    }
  }

  static std::vector<std::string> ids_of(const std::vector<pairing::PendingDecision>& decisions) {
    std::vector<std::string> ids;
    for (const auto& decision : decisions) ids.push_back(decision.image.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  void start_again() {
    workspace_.reset();
    auto opened = open_workspace(temp_ / "data", std::nullopt);
    ASSERT_TRUE(opened.has_value()) << display_workspace_error(opened.error());
    workspace_ = *opened;
    restore_granted_folders(*workspace_);
  }

  // The data as an earlier install leaves it: a folder memory that knows no places. The program is
  // stopped; the next start is the first of this build.
  void as_an_earlier_install() {
    workspace_.reset();
    auto db = platform::Database::open((temp_ / "data" / kFolderMemoryFileName).string(),
                                       platform::OpenMode::ReadWriteExisting);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("DROP TABLE folder_places").has_value());
  }

  bool is_open() { return find_open_folder(*workspace_, folder_id_).has_value(); }

  std::vector<std::string> stored_decisions() {
    auto db = lock_folder_memory(workspace_->folder_memory);
    EXPECT_TRUE(db.has_value());
    auto rows = read_pending_rows(**db, folder_id_);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> ids;
    for (const PendingRow& row : *rows) ids.push_back(row.image_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::optional<int64_t> stored_revision() {
    auto db = lock_folder_memory(workspace_->folder_memory);
    EXPECT_TRUE(db.has_value());
    return *read_stored_revision(**db, folder_id_);
  }

  std::vector<std::string> held_decisions() {
    auto sessions = workspace_->sessions.lock();
    std::vector<std::string> ids;
    const auto found = (**sessions).find(folder_id_);
    if (found == (**sessions).end()) return ids;
    for (const auto& [image_id, decision] : found->second.decisions) ids.push_back(image_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<std::string> decided_images() const { return ids_of(decisions_); }

  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    const auto listings = list_open_folders(*workspace_);
    if (!listings) return names;
    for (const auto& listing : *listings) {
      if (listing.id != folder_id_) continue;
      for (const auto& item : listing.items) names.push_back(item.name);
    }
    return names;
  }

  std::vector<std::string> aside_decisions() {
    auto db = lock_folder_memory(workspace_->folder_memory);
    EXPECT_TRUE(db.has_value());
    auto rows = read_aside_rows(**db, folder_id_);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> ids;
    for (const AsideRow& row : *rows) ids.push_back(row.image_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::optional<platform::VolumePlace> recorded_place() {
    auto db = lock_folder_memory(workspace_->folder_memory);
    EXPECT_TRUE(db.has_value());
    return *read_folder_place(**db, folder_id_);
  }

  // The folder as "Folders not available now" lists it; none when it is not listed there.
  std::optional<WaitingFolder> waiting_entry() {
    const auto waiting = list_waiting_folders(*workspace_);
    EXPECT_TRUE(waiting.has_value());
    if (!waiting) return std::nullopt;
    const auto found = std::ranges::find(*waiting, folder_id_, &WaitingFolder::id);
    if (found == waiting->end()) return std::nullopt;
    return *found;
  }

  // Every decision is stored, and held by the session when the folder is open.
  void expect_all_decisions_kept() {
    EXPECT_EQ(stored_decisions(), decided_images());
    if (is_open()) {
      EXPECT_EQ(held_decisions(), decided_images());
    }
  }

  // The folder is listed as not available, with its review kept and what is true of it.
  void expect_waiting_with_review(FolderPresence presence) {
    const auto found = waiting_entry();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->reviewed);
    EXPECT_EQ(found->presence, presence);
  }

  static void expect_refused(const FolderResult<desktop::FolderListing>& answer, FolderPresence presence) {
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(display_folder_error(answer.error()), display_folder_presence(presence));
  }

  // The decisions apply to the photos they were made on.
  void expect_decisions_apply() {
    const auto outcomes = apply(reviewed_batch(decisions_));
    ASSERT_EQ(outcomes.size(), decisions_.size());
    for (const ApplyOutcome& outcome : outcomes) {
      EXPECT_NE(as_applied(outcome), nullptr) << (as_failed(outcome) ? as_failed(outcome)->message : "");
    }
  }

  std::vector<pairing::PendingDecision> decisions_;
};


// Two memory cards of one camera whose volume tells nothing (tmpfs), in turn at one place: card A
// is in at the start, with a.jpg and b.jpg of its own, and card B holds other photos of the same
// names. The folder at the place is reviewed on card A: a.jpg and b.jpg are decided for the Trash.
// Card B's photos are of another size: two fresh tmpfs number their files alike, and a kernel
// with a coarse clock gives files written in the same tick the same times, which no two cards
// taken by a camera share.
class TwoCardsFixture : public DriveFolderFixture {
 public:
  void SetUp() override {
    DriveFolderFixture::SetUp();
    card_a_.emplace(temp_.path(), "a");
    card_b_.emplace(temp_.path(), "b");
    if (card_a_->unavailable()) GTEST_SKIP() << *card_a_->unavailable();
    root_ = make_folder("slot");
    for (const char* name : {"a.jpg", "b.jpg"}) {
      write_file_bytes(card_a_->files() / name, std::string("card A ") + name);
      write_file_bytes(card_b_->files() / name, std::string("another card's ") + name);
    }
    ASSERT_TRUE(card_a_->insert_at(root_));
    grant_with_decisions({{"a.jpg", pairing::DecisionAction::Delete}, {"b.jpg", pairing::DecisionAction::Delete}});
  }

  void TearDown() override {
    DriveFolderFixture::TearDown();
    if (card_a_ && !card_a_->unavailable() && is_mount_point(root_)) (void)TmpfsCard::take_out_of(root_);
    card_b_.reset();
    card_a_.reset();
  }

  // The card at the place is taken out and `card` put in.
  static void card_in(const TmpfsCard& card, const std::filesystem::path& place) {
    ASSERT_TRUE(TmpfsCard::take_out_of(place));
    ASSERT_TRUE(card.insert_at(place));
  }

  std::optional<TmpfsCard> card_a_;
  std::optional<TmpfsCard> card_b_;
};

// `Fixture` whose workspace, from the end of its set-up on, writes its databases through the file
// layer that can fail (platform/test_support/write_fault_vfs.h); every fault is cleared at the end.
template <typename Fixture>
class WithWriteFaults : public Fixture {
 public:
  void SetUp() override {
    Fixture::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    vfs_.emplace();
    this->start_again();
  }

  void TearDown() override {
    platform::disarm_write_faults();
    this->workspace_.reset();
    vfs_.reset();
    Fixture::TearDown();
  }

 private:
  std::optional<platform::test_support::WriteFaultVfsScope> vfs_;
};

}  // namespace brisvale::app::test_support
