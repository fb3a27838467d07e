#include "app/apply/recovery/reconcile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "app/apply/operation_history.h"
#include "app/apply/recovery/undo.h"
#include "app/host/session_requests.h"
#include "app/review/reconcile_command.h"
#include "app/store/statements.h"
#include "app/test_support/apply_fixture.h"
#include "desktop/busy/busy_registry.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/trash/trash_names.h"
#include "platform/directory_listing.h"
#include "platform/random.h"
#include "platform/test_support/write_fault_vfs.h"
#include "platform/trash_info.h"
#include "platform/unique_fd.h"
#include "platform/write_faults.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using desktop::IntentActionKind;
using desktop::OperationState;

// The window's answer to a change parked again: its reason, a clause as stored, told as a sentence
// of its own after the first.
std::string parked_again(std::string reason) {
  reason.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(reason.front())));
  return "Still unclear, so both files were left exactly as found. " + reason + ".";
}

class ReconcileTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    fs::create_directory(root_ / "Keep");
    open_photos({{"a.jpg", "photo a"}});
  }

  // Deletes the photo through a real apply whose completion cannot be written, as on a full disk:
  // the photo is in a Trash folder, the entry stays in flight and the decision stays pending.
  std::string delete_unrecorded(const std::string& name = "a.jpg") {
    const auto batch = reviewed_batch({decision_for(name, pairing::DecisionAction::Delete)});
    exec_on(workspace_->journal, "CREATE TEMP TRIGGER no_applied BEFORE UPDATE ON operations_v1 "
                                 "WHEN NEW.state = 'applied' BEGIN SELECT RAISE(ABORT, 'full'); END");
    const auto outcomes = apply(batch);
    exec_on(workspace_->journal, "DROP TRIGGER no_applied");
    const auto* failed = test_support::as_failed(outcomes.at(0));
    EXPECT_TRUE(failed &&
                failed->message == "The change ran but could not be recorded. Check the history on the desktop.");
    EXPECT_FALSE(fs::exists(root_ / name));
    const std::string id = journal_id(batch.operations[0]);
    EXPECT_EQ(journal_entry(id)->state, OperationState::InFlight);
    EXPECT_TRUE(session().decisions.contains(image_id_of(name)));
    return id;
  }

  // An interrupted change of a.jpg, parked with the given reason as an apply parks it.
  std::string parked(IntentActionKind kind, std::optional<std::string> destination, const std::string& reason) {
    const std::string id = interrupted(kind, std::move(destination));
    auto journal = workspace_->journal.lock();
    auto claim = desktop::reclaim_operation(**journal, id);
    EXPECT_TRUE(claim && *claim && desktop::park_operation(**journal, **claim, reason));
    return id;
  }

  // The single file in the disk Trash's files folder, by name.
  std::string disk_trash_token() {
    const auto files = files_below(temp_ / "xdg" / "Trash" / "files");
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : files.begin()->first;
  }

  // Moves a.jpg into the disk Trash with its record, as a move whose note was lost leaves it.
  void trash_by_hand(const std::string& token) {
    const fs::path trash = temp_ / "xdg" / "Trash";
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    test_support::write_file_bytes(trash / "info" / (token + ".trashinfo"),
                                   platform::format_trash_info((root_ / "a.jpg").native(), std::tm{}));
    fs::rename(root_ / "a.jpg", trash / "files" / token);
  }

  // The Trash folders a search looks through here, as the park reason names them: the disk
  // Trash of the photo folder's filesystem (the home Trash) and the application's own.
  std::string trash_folders() const {
    const fs::path temp = fs::canonical(temp_.path());
    return (temp / "xdg" / "Trash").string() + ", " + (temp / "data" / "trash").string();
  }

  std::optional<desktop::BusyGuard> busy_;
};

// The Trash folders a delete can go to, each arranged to be the first one its move tries: the
// disk Trash (here the home Trash), the application's own (the disk Trash is made a file, which
// fails its move) and a user Trash folder.
struct TrashCase {
  const char* name;
  std::function<void(ReconcileTest&)> arrange;
  const char* provider;
};

std::vector<TrashCase> each_trash() {
  return {
      {"disk Trash", [](ReconcileTest&) {}, "volume_trash"},
      {"staged Trash",
       [](ReconcileTest& t) { test_support::write_file_bytes(t.temp_ / "xdg" / "Trash", "not a folder"); },
       "staged"},
      {"user Trash",
       [](ReconcileTest& t) {
         fs::create_directories(t.temp_ / "mine");
         t.workspace_->user_trash_dir = t.temp_ / "mine";
       },
       "user_trash"},
  };
}

struct ReconcileCase {
  const char* name;
  std::function<std::string(ReconcileTest&)> prepare;
  ActionOutcome expected;
  OperationState state_after;
  std::optional<std::string> stored_text;
};

TEST_F(ReconcileTest, DecisionTable) {
  constexpr const char* kRetryable = "The photo was untouched. The change is approved again and can be retried.";
  const std::string trash_gone = "the file is gone but no Trash receipt was recorded; it was not assumed deleted";
  const std::string mismatch = "the source and destination do not match what was reviewed; neither was touched";
  const std::string edited = "the file in its place does not match what was reviewed; it was not assumed deleted";
  const std::string released = "recovered: nothing had changed, so it is safe to retry";
  const std::string nowhere = "; no file matching it is in the Trash folders searched (" + trash_folders() + ")";
  const auto trash = [](ReconcileTest& t) { return t.interrupted(IntentActionKind::Trash, std::nullopt); };
  const auto organise = [](ReconcileTest& t) { return t.interrupted(IntentActionKind::Organise, "Keep"); };
  const ReconcileCase cases[] = {
      {"trash, photo untouched", trash, {"retryable", kRetryable}, OperationState::Approved, released},
      {"trash, photo gone",
       [&](ReconcileTest& t) {
         const auto id = trash(t);
         fs::remove(t.root_ / "a.jpg");
         return id;
       },
       {"needs_attention", parked_again(trash_gone + nowhere)},
       OperationState::NeedsAttention,
       trash_gone + nowhere},
      {"trash, photo edited",
       [&](ReconcileTest& t) {
         const auto id = trash(t);
         test_support::write_file_bytes(t.root_ / "a.jpg", "edited");
         return id;
       },
       {"needs_attention", parked_again(edited)},
       OperationState::NeedsAttention,
       edited},
      {"move, still at the source", organise, {"retryable", kRetryable}, OperationState::Approved, released},
      {"move, in both places",
       [&](ReconcileTest& t) {
         const auto id = organise(t);
         fs::copy_file(t.root_ / "a.jpg", t.root_ / "Keep" / "a.jpg");
         return id;
       },
       {"needs_attention", parked_again(mismatch)},
       OperationState::NeedsAttention,
       mismatch},
      {"move, in neither place",
       [&](ReconcileTest& t) {
         const auto id = organise(t);
         fs::remove(t.root_ / "a.jpg");
         return id;
       },
       {"needs_attention", parked_again(mismatch)},
       OperationState::NeedsAttention,
       mismatch},
      {"organise without destination, photo edited",
       [](ReconcileTest& t) {
         const auto id = t.interrupted(IntentActionKind::Organise, std::nullopt);
         test_support::write_file_bytes(t.root_ / "a.jpg", "edited");
         return id;
       },
       {"needs_attention", parked_again("the file no longer matches what was reviewed")},
       OperationState::NeedsAttention,
       "the file no longer matches what was reviewed"},
      {"intent of another folder",
       [](ReconcileTest& t) {
         auto other = desktop::open_authorized_folder(t.temp_.path());
         return t.interrupted(IntentActionKind::Trash, std::nullopt, *other);
       },
       {"needs_attention", parked_again("stored intent cannot be verified: filesystem safety check failed: "
                                        "OutsideAuthorizedFolder")},
       OperationState::NeedsAttention,
       "stored intent cannot be verified: filesystem safety check failed: OutsideAuthorizedFolder"},
      {"busy",
       [&](ReconcileTest& t) {
         const auto id = trash(t);
         t.busy_ = desktop::try_begin_operation(t.folder().path, id);
         return id;
       },
       {"busy", "This change is running right now."},
       OperationState::InFlight,
       std::nullopt},
  };
  for (const ReconcileCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::string id = c.prepare(*this);
    const auto files = photo_files();
    const auto result = reconcile_history_entry(*workspace_, id);
    busy_.reset();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
    EXPECT_EQ(photo_files(), files);
    const auto entry = journal_entry(id);
    EXPECT_EQ(entry->state, c.state_after);
    if (c.stored_text) {
      EXPECT_EQ(entry->outcome, c.stored_text);
    }
    // A released entry is not reconciled again; a parked one is looked at again, and while
    // nothing changed it stays parked, with nothing moved.
    if (c.state_after == OperationState::Approved) {
      EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "not_in_flight");
    } else if (c.state_after == OperationState::NeedsAttention) {
      EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "needs_attention");
      EXPECT_EQ(journal_entry(id)->state, OperationState::NeedsAttention);
      EXPECT_EQ(photo_files(), files);
    }
  }
}

// The reason follows the full stop as a sentence of its own, and ends with one.
TEST_F(ReconcileTest, ParkReasonIsToldAsASentence) {
  const std::string id = interrupted(IntentActionKind::Organise, "Keep");
  fs::copy_file(root_ / "a.jpg", root_ / "Keep" / "a.jpg");
  EXPECT_EQ(reconcile_history_entry(*workspace_, id)->message,
            "Still unclear, so both files were left exactly as found. The source and destination do not match what "
            "was reviewed; neither was touched.");
  EXPECT_EQ(journal_entry(id)->outcome,
            "the source and destination do not match what was reviewed; neither was touched");
}

TEST_F(ReconcileTest, CompletedMoveIsRecordedAsApplied) {
  const std::string id = interrupted(IntentActionKind::Organise, "Keep");
  fs::rename(root_ / "a.jpg", root_ / "Keep" / "a.jpg");
  EXPECT_EQ(*reconcile_history_entry(*workspace_, id),
            (ActionOutcome{"applied", "The change had completed. It is now recorded as applied and can be undone."}));
  const auto entry = journal_entry(id);
  ASSERT_EQ(entry->state, OperationState::Applied);
  const auto outcome = desktop::parse_outcome(*entry->outcome);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->recovered);
  EXPECT_EQ(outcome->after_path, fs::path("Keep/a.jpg"));
  EXPECT_TRUE(history_row(id)->completed_at.has_value());
}

// A delete whose completion could not be written is found again in the Trash its move used: by
// the Trash name its entry recorded before the move, or, for an entry of the build before this
// one, by the disk Trash's record or by the Trash name and the photo's fingerprint. It is then
// applied with that receipt, its decision leaves the review, and Undo brings the same bytes back.
TEST_F(ReconcileTest, UnrecordedDeleteIsFoundInTheTrashItWentTo) {
  for (const bool previous_build : {false, true}) {
  for (const TrashCase& c : each_trash()) {
    SCOPED_TRACE(std::string(c.name) + (previous_build ? ", written by the previous build" : ""));
    reset();
    c.arrange(*this);
    const std::string image_id = image_id_of("a.jpg");
    const std::string id = delete_unrecorded();
    if (previous_build) as_the_previous_build_left_it(id);
    // The disk Trash that refused the move can be searched again: nowhere was left out.
    if (fs::is_regular_file(temp_ / "xdg" / "Trash")) fs::remove(temp_ / "xdg" / "Trash");
    const auto files = photo_files();

    EXPECT_EQ(*reconcile_history_entry(*workspace_, id),
              (ActionOutcome{"applied", "The change had completed. It is now recorded as applied and can be undone."}));
    EXPECT_EQ(photo_files(), files);
    const auto outcome = desktop::parse_outcome(journal_entry(id)->outcome.value_or(""));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->recovered);
    ASSERT_TRUE(outcome->trash.has_value());
    EXPECT_EQ(outcome->trash->provider, c.provider);
    EXPECT_TRUE(outcome->trash->restorable);
    EXPECT_TRUE(fs::exists(outcome->trash->location));
    EXPECT_TRUE(history_row(id)->completed_at.has_value());
    EXPECT_FALSE(session().decisions.contains(image_id));

    EXPECT_EQ(*undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4()),
              (ActionOutcome{"undone", "Undone. The photo is back where it was."}));
    EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
    EXPECT_FALSE(fs::exists(outcome->trash->location));
    EXPECT_TRUE(files_below(temp_ / "xdg" / "Trash" / "info").empty());
  }
  }
}

// An entry of the previous build names no Trash name, so its photo is searched for: only a file
// with the photo's fingerprint counts, and only one may: a second name of the very file is a
// second match, and the change stays parked, naming the folders searched. The Trash name this
// build records before the move settles every case.
TEST_F(ReconcileTest, UnrecordedDeleteCountsOnlyOneMatchingFile) {
  const std::string trash_gone = "the file is gone but no Trash receipt was recorded; it was not assumed deleted";
  const auto staged_name = [] { return desktop::unique_trash_name(desktop::new_trash_uuid_hex(), "a.jpg"); };
  struct Case {
    const char* name;
    std::function<void(ReconcileTest&, const fs::path& trashed)> add;
    std::string status;
  } cases[] = {
      {"other bytes under the Trash name in the staged Trash",
       [&](ReconcileTest& t, const fs::path&) {
         test_support::write_file_bytes(t.temp_ / "data" / "trash" / staged_name(), "photo b");
       },
       "applied"},
      {"the same file recorded for another path in the disk Trash",
       [](ReconcileTest& t, const fs::path& trashed) {
         const fs::path trash = t.temp_ / "xdg" / "Trash";
         fs::create_hard_link(trashed, trash / "files" / "$Rother.jpg");
         test_support::write_file_bytes(trash / "info" / "$Rother.jpg.trashinfo",
                                        platform::format_trash_info((t.root_ / "b.jpg").native(), std::tm{}));
       },
       "applied"},
      {"the same file also in the staged Trash",
       [&](ReconcileTest& t, const fs::path& trashed) {
         fs::create_hard_link(trashed, t.temp_ / "data" / "trash" / staged_name());
       },
       "needs_attention"},
  };
  for (const bool previous_build : {true, false}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (previous_build ? ", written by the previous build" : ""));
    reset();
    const std::string id = delete_unrecorded();
    if (previous_build) as_the_previous_build_left_it(id);
    c.add(*this, temp_ / "xdg" / "Trash" / "files" / disk_trash_token());
    const auto files = photo_files();
    const auto result = reconcile_history_entry(*workspace_, id);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, previous_build ? c.status : "applied");
    EXPECT_EQ(photo_files(), files);
    if (previous_build && c.status == "needs_attention") {
      const std::string reason = trash_gone + "; 2 files matching it are in the Trash folders searched (" +
                                 trash_folders() + "), so none was chosen";
      EXPECT_EQ(result->message, parked_again(reason));
      EXPECT_EQ(journal_entry(id)->outcome, reason);
      // The photo is gone from the folder either way: its decision is not offered again.
      EXPECT_FALSE(session().decisions.contains(image_id_of("a.jpg")));
    }
  }
  }
}

// An empty photo in the Trash looks just like the empty file that reserves a Trash name: it is
// the change's photo all the same. Its applied delete keeps its Trash file and record through the
// next apply on the folder (the sweep of leftovers), also where its receipt's name is still
// recorded (a stop before the completion forgot it), and a delete whose completion was not written
// is completed by Reconcile; either undoes.
TEST_F(ReconcileTest, EmptyPhotoInTheTrashIsNeverTakenForAReserve) {
  const fs::path disk_trash = temp_ / "xdg" / "Trash";
  const auto undone = [&](const std::string& id) {
    EXPECT_EQ(*undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4()),
              (ActionOutcome{"undone", "Undone. The photo is back where it was."}));
    EXPECT_TRUE(fs::exists(root_ / "e.jpg"));
    EXPECT_EQ(fs::file_size(root_ / "e.jpg"), 0u);
    EXPECT_TRUE(files_below(disk_trash).empty());
  };
  for (const bool name_still_recorded : {false, true}) {
    SCOPED_TRACE(name_still_recorded ? "its receipt's name still recorded" : "applied");
    reset();
    open_photos({{"a.jpg", "photo a"}, {"e.jpg", ""}});
    const auto batch = reviewed_batch({decision_for("e.jpg", pairing::DecisionAction::Delete)});
    ASSERT_NE(test_support::as_applied(apply(batch).at(0)), nullptr);
    const std::string id = journal_id(batch.operations[0]);
    const auto outcome = desktop::parse_outcome(journal_entry(id)->outcome.value_or(""));
    ASSERT_TRUE(outcome && outcome->trash);
    EXPECT_TRUE(load_names(id).empty());
    if (name_still_recorded) {
      const desktop::TrashReceipt& receipt = *outcome->trash;
      exec_on(workspace_->journal, "INSERT INTO operation_names_v1(operation_id,root,kind,place,name,location) "
                                   "VALUES('" + id + "','" + folder_path_text(root_) + "','trash','" +
                                       receipt.provider + "','" + receipt.token + "','" + receipt.location + "')");
    }
    const auto trashed = files_below(disk_trash);
    ASSERT_EQ(trashed.size(), 2u);  // the photo and its record

    ASSERT_NE(test_support::as_applied(apply(reviewed_batch({decision_for("a.jpg", pairing::DecisionAction::Keep,
                                                                          std::string("Keep"))})).at(0)),
              nullptr);
    EXPECT_EQ(files_below(disk_trash), trashed);
    EXPECT_TRUE(load_names(id).empty());
    undone(id);
  }

  reset();
  open_photos({{"e.jpg", ""}});
  const std::string id = delete_unrecorded("e.jpg");
  EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "applied");
  EXPECT_TRUE(load_names(id).empty());
  undone(id);

  // Seen in its place, the empty photo is not what lies under its change's own Trash name: the
  // empty file there is the reserve that a stop left before its identity was written, and it goes
  // with the record that names the photo.
  reset();
  open_photos({{"e.jpg", ""}});
  const std::string stopped = delete_unrecorded("e.jpg");
  const std::string token = disk_trash_token();
  fs::rename(disk_trash / "files" / token, root_ / "e.jpg");
  test_support::write_file_bytes(disk_trash / "files" / token, "");
  ASSERT_TRUE(fs::exists(disk_trash / "info" / (token + ".trashinfo")));
  EXPECT_EQ(reconcile_history_entry(*workspace_, stopped)->status, "retryable");
  EXPECT_TRUE(files_below(disk_trash).empty());
  EXPECT_EQ(fs::file_size(root_ / "e.jpg"), 0u);
  EXPECT_TRUE(load_names(stopped).empty());
}

// A Trash folder that cannot be listed to its end is named as not searched; the photo was not
// found, so the change stays parked.
TEST_F(ReconcileTest, TrashFolderThatCannotBeListedIsNamed) {
  const std::string id = delete_unrecorded();
  const fs::path disk = temp_ / "xdg" / "Trash";
  const std::string token = disk_trash_token();
  fs::remove(disk / "files" / token);
  fs::remove(disk / "info" / (token + ".trashinfo"));
  const fs::path staged = fs::canonical(temp_ / "data" / "trash");
  platform::UniqueFd staged_dir(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const platform::ScopedListingFailure failing(staged_dir.get(), 0, EIO);
  const auto result = reconcile_history_entry(*workspace_, id);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(journal_entry(id)->outcome,
            "the file is gone but no Trash receipt was recorded; it was not assumed deleted; no file matching it is "
            "in the Trash folders searched (" + fs::canonical(disk).string() + "); not searched: " + staged.string());
}

// The Trash folders are shared by every photo folder: a twin of the photo (a second hard link,
// with the same bytes and times) that another folder's applied delete put into the staged Trash
// belongs to that change. It is not taken for this one, which stays parked, and the other change
// can still be undone.
TEST_F(ReconcileTest, TrashFileOfAnotherFoldersAppliedChangeIsNotTaken) {
  const fs::path disk_trash = temp_ / "xdg" / "Trash";
  test_support::write_file_bytes(disk_trash, "not a folder");  // deletes go to the staged Trash
  const std::string id = interrupted(IntentActionKind::Trash, std::nullopt);
  const TwinDelete twin = applied_delete_of_a_hard_linked_twin();
  ASSERT_FALSE(twin.id.empty());
  const std::string& other_id = twin.id;
  const fs::path& other_root = twin.root;
  // This folder's photo went nowhere the change could have put it, and every Trash can be searched.
  fs::remove(root_ / "a.jpg");
  fs::remove(disk_trash);

  const auto result = reconcile_history_entry(*workspace_, id);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, "needs_attention");
  EXPECT_EQ(journal_entry(id)->outcome,
            "the file is gone but no Trash receipt was recorded; it was not assumed deleted; no file matching it is "
            "in the Trash folders searched (" + trash_folders() + "); 1 more matching file belongs to another "
            "applied change");
  EXPECT_EQ(undo_history_entry(*workspace_, other_id, "desktop-undo-" + platform::uuid_v4())->status, "undone");
  EXPECT_EQ(test_support::read_file_bytes(other_root / "a.jpg"), "photo a");
}

// Photos/a.jpg and Other/a.jpg are two names of one file (a program can import that way). Other's
// delete is applied, so the file lies in a Trash under the name its receipt gives; Photos' delete
// of a.jpg was cut off between its claim and its move. Reconcile finds the photo untouched and
// leaves Other's Trash file and record alone, so that Other's change still undoes with the same
// bytes. While that Trash folder cannot be listed, it may hold a Trash name of this change's own:
// the change stays parked until it can be listed.
TEST_F(ReconcileTest, TrashFileOfAHardLinkedTwinsDeleteStaysWithItsChange) {
  for (const TrashCase& c : each_trash()) {
    for (const bool unlistable : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (unlistable ? ", not listable at first" : ""));
      reset();
      fs::remove_all(temp_ / "Other");
      fs::remove_all(temp_ / "mine");
      c.arrange(*this);
      const std::string id = interrupted(IntentActionKind::Trash, std::nullopt);
      const TwinDelete twin = applied_delete_of_a_hard_linked_twin();
      ASSERT_FALSE(twin.id.empty());
      const std::string& other_id = twin.id;
      const fs::path& other_root = twin.root;
      if (fs::is_regular_file(temp_ / "xdg" / "Trash")) fs::remove(temp_ / "xdg" / "Trash");
      const std::optional<desktop::TrashReceipt> receipt = twin.receipt;
      ASSERT_TRUE(receipt.has_value());
      EXPECT_EQ(receipt->provider, c.provider);
      const fs::path other_trash = fs::path(receipt->location).parent_path();
      // The whole Trash folder, the disk Trash's records included.
      const fs::path trash_root = c.provider == std::string("volume_trash") ? other_trash.parent_path() : other_trash;
      const auto trash_files = files_below(trash_root);
      ASSERT_EQ(test_support::read_file_bytes(receipt->location), "photo a");

      if (unlistable) {
        platform::UniqueFd trash_dir(::open(other_trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const platform::ScopedListingFailure failing(trash_dir.get(), 0, EIO);
        const auto parked = reconcile_history_entry(*workspace_, id);
        ASSERT_TRUE(parked.has_value());
        EXPECT_EQ(parked->status, "needs_attention");
        EXPECT_EQ(journal_entry(id)->outcome,
                  "the file in its place has another name, and not every Trash folder could be listed to look for "
                  "it (not listed: " + other_trash.string() + "); it was not taken as untouched");
        EXPECT_EQ(journal_entry(id)->state, OperationState::NeedsAttention);
        EXPECT_EQ(files_below(trash_root), trash_files);
      }
      EXPECT_EQ(
          *reconcile_history_entry(*workspace_, id),
          (ActionOutcome{"retryable", "The photo was untouched. The change is approved again and can be retried."}));
      EXPECT_EQ(files_below(trash_root), trash_files);
      EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
      EXPECT_EQ(*undo_history_entry(*workspace_, other_id, "desktop-undo-" + platform::uuid_v4()),
                (ActionOutcome{"undone", "Undone. The photo is back where it was."}));
      EXPECT_EQ(test_support::read_file_bytes(other_root / "a.jpg"), "photo a");
      EXPECT_TRUE(files_below(temp_ / "xdg" / "Trash" / "info").empty());
    }
  }
}

// A delete parked with its photo under two names, in place and in a Trash (a drive refused the
// unlink). A name the change recorded is looked at where it is: it goes with its record at once,
// even while its Trash folder cannot be listed. An entry of the previous build recorded no names:
// a second name of the photo's file in a Trash folder is found by listing that folder, and goes
// with its record as soon as it is found, whether a record names it or not.
TEST_F(ReconcileTest, TrashNameOfAParkedDeleteGoesOnceItsChangeIsKnownToHaveMadeIt) {
  struct Case {
    const char* name;
    const char* trash;  // below the temporary folder
    const char* provider;
    const char* token;
    bool record;
    bool previous_build;
    const char* unlisted;        // below the temporary folder: the folder that cannot be listed at first
    const char* while_unlisted;  // the status while it cannot be listed
    const char* listed;          // the status once it can
  } cases[] = {
      {"disk Trash, recorded", "xdg/Trash/files", "volume_trash", "$Rk2x9qa.jpg", true, false, "xdg/Trash/files",
       "retryable", nullptr},
      {"staged Trash, recorded", "data/trash", "staged", "0123456789abcdef0123456789abcdef-a.jpg", false, false,
       "data/trash", "retryable", nullptr},
      {"disk Trash, previous build", "xdg/Trash/files", "volume_trash", "$Rk2x9qa.jpg", true, true, "xdg/Trash/info",
       "retryable", nullptr},
      {"staged Trash, previous build", "data/trash", "staged", "0123456789abcdef0123456789abcdef-a.jpg", false, true,
       "data/trash", "needs_attention", "retryable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fs::create_directories(temp_ / c.trash);
    fs::create_directories(temp_ / "xdg" / "Trash" / "info");
    const fs::path trash = fs::canonical(temp_ / c.trash);
    fs::create_hard_link(root_ / "a.jpg", trash / c.token);
    const fs::path record = temp_ / "xdg" / "Trash" / "info" / (std::string(c.token) + ".trashinfo");
    if (c.record) {
      test_support::write_file_bytes(record, platform::format_trash_info((root_ / "a.jpg").native(), std::tm{}));
    }
    const std::string location = (trash / c.token).string();
    const std::string id = interrupted(IntentActionKind::Trash, std::nullopt);
    record_names(id, {desktop::ChangeName{desktop::ChangeNameKind::TrashName, c.provider, c.token, location,
                                          std::nullopt}});
    {
      auto journal = workspace_->journal.lock();
      auto claim = desktop::reclaim_operation(**journal, id);
      ASSERT_TRUE(claim && *claim);
      // The sentence names the Trash file only for the person: nothing reads it back.
      ASSERT_TRUE(desktop::park_operation(**journal, **claim, "a.jpg was left with a second name in Trash"));
    }
    if (c.previous_build) as_the_previous_build_left_it(id);
    {
      platform::UniqueFd unlisted(::open((temp_ / c.unlisted).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const platform::ScopedListingFailure failing(unlisted.get(), 0, EIO);
      EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, c.while_unlisted);
    }
    if (c.listed) {
      EXPECT_TRUE(fs::exists(trash / c.token));
      EXPECT_EQ(fs::exists(record), c.record);
      EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, c.listed);
    }
    // Settled with one name, and no record naming the photo in place.
    EXPECT_FALSE(fs::exists(trash / c.token));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
    EXPECT_EQ(fs::hard_link_count(root_ / "a.jpg"), 1u);
    EXPECT_EQ(journal_entry(id)->state, OperationState::Approved);
    EXPECT_EQ(journal_entry(id)->outcome.value_or("").find("names in the Trash were known from the disk") !=
                  std::string::npos,
              c.previous_build);
  }
}

// A change that recorded no names (the previous build's, or one stopped before its first name) is
// decided from the disk alone: a Trash name that is the photo's own file, matching the review,
// is taken back in one Reconcile, whichever Trash folder it lies in and whoever made it; beside a
// photo edited since, both names are left and the reason says what was seen.
TEST_F(ReconcileTest, ASecondNameOfThePhotoThatNoRecordNamesIsDecidedFromTheDisk) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited since" : "as reviewed");
    reset();
    const std::string id = interrupted(IntentActionKind::Trash, std::nullopt);
    as_the_previous_build_left_it(id);
    const fs::path staged = fs::canonical(temp_ / "data" / "trash");
    const fs::path name = staged / "0123456789abcdef0123456789abcdef-a.jpg";
    fs::create_hard_link(root_ / "a.jpg", name);
    if (edited) test_support::write_file_bytes(root_ / "a.jpg", "photo a, edited");
    EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, edited ? "needs_attention" : "retryable");
    EXPECT_EQ(fs::exists(name), edited);
    EXPECT_EQ(fs::hard_link_count(root_ / "a.jpg"), edited ? 2u : 1u);
    if (edited) {
      EXPECT_EQ(journal_entry(id)->outcome,
                "the file in its place does not match what was reviewed; it was not assumed deleted");
    } else {
      EXPECT_EQ(journal_entry(id)->state, OperationState::Approved);
      EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
    }
  }
}

// A Trash name that a record ties to the photo's path but that holds another file (an earlier
// delete of another photo from the same place, which no receipt holds now) is that Trash entry's:
// it stays with its record, and a change that recorded no names is decided without it.
TEST_F(ReconcileTest, AnOlderTrashEntryOfThePhotosPathDoesNotHideAChangeThatRecordedNoNames) {
  const fs::path trash = temp_ / "xdg" / "Trash";
  fs::create_directories(trash / "files");
  fs::create_directories(trash / "info");
  const std::string token = "$Rolder1.jpg";
  const fs::path record = trash / "info" / (token + ".trashinfo");
  test_support::write_file_bytes(record, platform::format_trash_info((root_ / "a.jpg").native(), std::tm{}));
  test_support::write_file_bytes(trash / "files" / token, "an older photo a");
  const std::string id = interrupted(IntentActionKind::Trash, std::nullopt);
  as_the_previous_build_left_it(id);
  EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "retryable");
  EXPECT_EQ(journal_entry(id)->state, OperationState::Approved);
  EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
  EXPECT_EQ(test_support::read_file_bytes(trash / "files" / token), "an older photo a");
  EXPECT_TRUE(fs::exists(record));
}

// For an entry of the previous build, one matching file counts only when every Trash folder could
// be searched: the photo may lie in the one left out as well. Once that one can be searched too, the same look settles
// the change.
TEST_F(ReconcileTest, OneMatchWhileATrashWasNotSearchedStaysParked) {
  const fs::path disk_trash = temp_ / "xdg" / "Trash";
  test_support::write_file_bytes(disk_trash, "not a folder");
  const std::string id = delete_unrecorded();  // into the staged Trash
  as_the_previous_build_left_it(id);
  const auto files = photo_files();
  const auto result = reconcile_history_entry(*workspace_, id);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, "needs_attention");
  EXPECT_EQ(photo_files(), files);
  const std::string staged = fs::canonical(temp_ / "data" / "trash").string();
  EXPECT_TRUE(journal_entry(id)->outcome.value_or("").starts_with(
      "the file is gone but no Trash receipt was recorded; it was not assumed deleted; a file matching it is in the "
      "Trash folders searched (" + staged + "), but not every Trash folder could be searched, so it was not chosen; "
      "not searched: disk Trash: "))
      << journal_entry(id)->outcome.value_or("");

  fs::remove(disk_trash);
  EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "applied");
  EXPECT_EQ(undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4())->status, "undone");
}

// A FIFO under a record's name in the disk Trash's info folder is passed over without waiting for
// a writer, and the photo's own record is still found.
TEST_F(ReconcileTest, RecordThatIsNotAFileDoesNotHoldUpTheSearch) {
  const std::string id = delete_unrecorded();
  const fs::path fifo = temp_ / "xdg" / "Trash" / "info" / "$Rfifo.jpg.trashinfo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reconciling = std::async(std::launch::async, [&] { return reconcile_history_entry(*workspace_, id); });
  const bool answered = reconciling.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!answered) {
    // A writer lets the waiting open return, so that the test ends.
    platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  ASSERT_TRUE(answered) << "the search waited on the FIFO";
  const auto result = reconciling.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, "applied");
}

// The disk fills up while a parked change is looked at again: whichever write fails, the change
// stays parked with what parked it, in the journal and in the History, until a decision is written.
TEST_F(ReconcileTest, ParkedChangeStaysParkedUntilItsNewDecisionIsWritten) {
  platform::test_support::WriteFaultVfsScope layer(platform::test_support::Flushes::Skipped);
  restart();  // the workspace's connections now go through the failing layer
  const std::string reason = "the file is no longer in place after a failed Trash move: Trash unavailable: gone";
  const std::string id = parked(IntentActionKind::Trash, std::nullopt, reason);
  fs::remove(root_ / "a.jpg");
  bool decided = false;
  for (uint64_t n = 1; n < 100 && !decided; ++n) {
    SCOPED_TRACE("writes failing from the " + std::to_string(n) + "th");
    platform::arm_write_faults(n);
    const auto result = reconcile_history_entry(*workspace_, id);
    decided = platform::counted_writes() < n;
    platform::disarm_write_faults();
    if (decided) break;
    EXPECT_EQ(journal_entry(id)->state, OperationState::NeedsAttention);
    EXPECT_EQ(journal_entry(id)->outcome, reason);
    const auto listed = list_operation_history(*workspace_);
    ASSERT_TRUE(listed.has_value() && listed->size() == 1u);
    EXPECT_EQ(listed->front().state, "needs_attention");
    EXPECT_EQ(listed->front().detail, reason + ".");  // the History tells it as a sentence
  }
  EXPECT_TRUE(decided);
  EXPECT_EQ(journal_entry(id)->state, OperationState::NeedsAttention);
  EXPECT_EQ(journal_entry(id)->outcome,
            "the file is missing; no file matching it is in the Trash folders searched (" + trash_folders() + ")");
  workspace_.reset();
}

// A parked change is offered again while its folder is open, and is looked at afresh: in place
// and unchanged it is released, found once where it went it is applied (and can be undone), and
// otherwise it stays parked with what the look saw. Only a photo that has left the folder loses
// its pending decision.
TEST_F(ReconcileTest, ParkedChangeIsSettledByWhatIsFound) {
  const std::string false_reason = "the file is no longer in place after a failed Trash move: Trash unavailable: gone";
  const auto trash = [&](ReconcileTest& t) { return t.parked(IntentActionKind::Trash, std::nullopt, false_reason); };
  struct Case {
    const char* name;
    std::function<std::string(ReconcileTest&)> prepare;
    std::string status;
    std::optional<std::string> reason;  // parked again with it
    bool decision_stays;
  } cases[] = {
      {"in place and unchanged", trash, "retryable", std::nullopt, true},
      {"moved into its folder",
       [](ReconcileTest& t) {
         const auto id = t.parked(IntentActionKind::Organise, "Keep", "could not verify the moved file: gone");
         fs::rename(t.root_ / "a.jpg", t.root_ / "Keep" / "a.jpg");
         return id;
       },
       "applied", std::nullopt, false},
      {"in the disk Trash with its record",
       [&](ReconcileTest& t) {
         const auto id = trash(t);
         t.trash_by_hand("$Rabc123.jpg");
         return id;
       },
       "applied", std::nullopt, false},
      {"gone and in no Trash",
       [&](ReconcileTest& t) {
         const auto id = trash(t);
         fs::remove(t.root_ / "a.jpg");
         return id;
       },
       "needs_attention",
       "the file is missing; no file matching it is in the Trash folders searched (" + trash_folders() + ")", false},
      {"edited in place",
       [&](ReconcileTest& t) {
         const auto id = trash(t);
         test_support::write_file_bytes(t.root_ / "a.jpg", "edited");
         return id;
       },
       "needs_attention", "the file in its place does not match what was reviewed; it was not assumed deleted", true},
      {"moved, and edited in its folder",
       [](ReconcileTest& t) {
         const auto id = t.parked(IntentActionKind::Organise, "Keep", "could not verify the moved file: gone");
         fs::rename(t.root_ / "a.jpg", t.root_ / "Keep" / "a.jpg");
         test_support::write_file_bytes(t.root_ / "Keep" / "a.jpg", "edited");
         return id;
       },
       "needs_attention",
       "the source is missing and the destination does not match what was reviewed; neither was touched", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fs::create_directory(root_ / "Keep");
    const std::string image_id = image_id_of("a.jpg");
    review({decision_for("a.jpg", pairing::DecisionAction::Delete)});
    const std::string id = c.prepare(*this);
    const auto listed = list_operation_history(*workspace_);
    ASSERT_TRUE(listed.has_value() && listed->size() == 1u);
    EXPECT_TRUE(listed->front().can_reconcile);
    const auto files = photo_files();

    const auto result = reconcile_history_entry(*workspace_, id);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, c.status) << result->message;
    EXPECT_EQ(photo_files(), files);
    const auto entry = journal_entry(id);
    if (c.status == "retryable") {
      EXPECT_EQ(entry->state, OperationState::Approved);
      EXPECT_EQ(entry->outcome, "recovered: nothing had changed, so it is safe to retry");
    } else if (c.status == "applied") {
      EXPECT_EQ(entry->state, OperationState::Applied);
      EXPECT_EQ(undo_history_entry(*workspace_, id, "desktop-undo-" + platform::uuid_v4())->status, "undone");
      EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
    } else {
      EXPECT_EQ(entry->state, OperationState::NeedsAttention);
      EXPECT_EQ(entry->outcome, c.reason);
      EXPECT_EQ(result->message, parked_again(*c.reason));
    }
    EXPECT_EQ(session().decisions.contains(image_id), c.decision_stays);
  }

  // A closed folder offers nothing to reconcile.
  reset();
  const std::string id = trash(*this);
  {
    auto browser = workspace_->browser.lock();
    desktop::remove_open_folder(**browser, folder_id_);
  }
  EXPECT_FALSE(list_operation_history(*workspace_)->front().can_reconcile);
  EXPECT_EQ(reconcile_history_entry(*workspace_, id)->status, "folder_closed");
}

TEST_F(ReconcileTest, CommandFailuresAndClosedFolder) {
  EXPECT_EQ(reconcile_history_entry(*workspace_, "nothing").error(), "Unknown operation.");
  const std::string id = interrupted(IntentActionKind::Trash, std::nullopt);
  workspace_->journal.poison_for_test();
  EXPECT_EQ(reconcile_history_entry(*workspace_, id).error(),
            "The desktop workspace is unavailable. Restart the desktop app.");
  {
    auto browser = workspace_->browser.lock();
    desktop::remove_open_folder(**browser, folder_id_);
  }
  EXPECT_EQ(
      *reconcile_history_entry(*workspace_, id),
      (ActionOutcome{"folder_closed", "Choose this photo folder again before reconciling. Nothing was changed."}));
}

// Hashing a large file keeps nobody from the journal: the phone's batch_status, which reads it,
// answers while the reconciliation is still looking at the disk (it still holds the change).
TEST_F(ReconcileTest, BatchStatusAnswersWhileALargeFileIsHashed) {
  const std::string id = interrupted(IntentActionKind::Organise, "Keep");
  // The source is now a large file (sparse: nothing is written), so the look at it takes a while.
  fs::resize_file(root_ / "a.jpg", std::uintmax_t{1} << 30);
  const auto claim_token = [&] {
    auto journal = workspace_->journal.lock();
    auto statement = (**journal).prepare("SELECT claim_token FROM operations_v1 WHERE id=?1");
    EXPECT_TRUE(statement.has_value());
    EXPECT_TRUE(first_row(*statement, id).value_or(false));
    return statement->column_text(0);
  };
  const std::string interrupted_token = claim_token();

  pairing::ApplyBatch batch;
  batch.id = "b";
  batch.source = {pairing::SourceKind::Computer, folder_id_};
  batch.operations.push_back({id.substr(folder_id_.size() + 1), decision_for("a.jpg", pairing::DecisionAction::Keep)});

  auto reconciling = std::async(std::launch::async, [&] { return reconcile_history_entry(*workspace_, id); });
  // The reconciliation has taken the entry over once its claim token changed.
  while (claim_token() == interrupted_token) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Had it waited for the journal, the reconciliation would have ended by the time it answered.
  const pairing::SessionReply status = phone_batch_status(*workspace_, folder_id_, batch);
  const bool still_reconciling = !desktop::try_begin_operation(folder().path, id).has_value();

  EXPECT_FALSE(std::holds_alternative<pairing::session_reply::Unavailable>(status));
  EXPECT_TRUE(still_reconciling) << "batch_status waited for the reconciliation to end";
  const auto result = reconciling.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, "needs_attention");
}

// A stop between the reserve of the new name and the rename: the change in flight, the photo in
// place, and an empty file under its destination or its Trash name. Reconciliation removes the
// empty file that the change's fields give: a destination's by the inode and time it recorded,
// a Trash name's by the name alone (a random one, the change's own), with the record that would
// list it as the deleted photo; one whose identity a stop kept from being written, by its being
// written as its name was recorded. An empty file the fields do not prove the change's (the person's
// own at the destination, one written at another time, or where the name's time was not recorded)
// stays, and the release says so. An entry of an earlier build recorded no names: only a disk Trash
// name whose record names the photo is known as its own.
TEST_F(ReconcileTest, EmptyFileReservedByAStoppedMoveIsRemoved) {
  const fs::path disk_trash = temp_ / "xdg" / "Trash";
  const fs::path staged = temp_ / "data" / "trash";
  const auto identity_of = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return desktop::PlaceholderIdentity{static_cast<uint64_t>(st.st_ino), st.st_mtim.tv_sec,
                                        static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  };
  const auto record_for = [&](const std::string& token, const fs::path& former) {
    test_support::write_file_bytes(disk_trash / "info" / (token + ".trashinfo"),
                                   platform::format_trash_info(former.native(), std::tm{}));
  };
  // A name of the change's own that nothing proves holds its reserve is not said to be unrecorded.
  const auto left_note = [](bool recorded) {
    return std::string("the empty file at Keep/a.jpg, ") +
           (recorded ? "which nothing proves this change made," : "which no record of this change names,") +
           " was left as it is";
  };
  enum class Reserved { Recorded, NotRecorded, Someone };
  // What the journal holds of the change's names: all of it, the names without the time they were
  // recorded (the build before this one), or no names at all (the build before that).
  enum class Build { This, Undated, NoNames };
  struct Case {
    const char* name;
    Reserved reserved;
    Build build;
    bool written_as_recorded;  // else the empty file is a day older than the record of its name
  } cases[] = {
      {"identity recorded", Reserved::Recorded, Build::This, true},
      {"stopped before its identity was written", Reserved::NotRecorded, Build::This, true},
      {"no identity written, the empty file made a day before", Reserved::NotRecorded, Build::This, false},
      {"the person's own empty file", Reserved::Someone, Build::This, false},
      {"stopped before its identity was written, by a build that did not date the name", Reserved::NotRecorded,
       Build::Undated, true},
      {"written by the previous build", Reserved::Recorded, Build::NoNames, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fs::create_directories(disk_trash / "files");
    fs::create_directories(disk_trash / "info");
    fs::create_directories(staged);
    // Another photo's Trash entry that happens to be empty, with its record: not this change's.
    test_support::write_file_bytes(disk_trash / "files" / "$Rother.jpg", "");
    record_for("$Rother.jpg", root_ / "other.jpg");
    const std::map<std::string, std::string> others = {
        {"files/$Rother.jpg", ""},
        {"info/$Rother.jpg.trashinfo", platform::format_trash_info((root_ / "other.jpg").native(), std::tm{})}};

    const std::string organised = interrupted(IntentActionKind::Organise, "Keep");
    const fs::path reserve = root_ / "Keep" / "a.jpg";
    test_support::write_file_bytes(reserve, "");
    if (!c.written_as_recorded) fs::last_write_time(reserve, fs::last_write_time(reserve) - std::chrono::hours(24));
    desktop::ChangeName destination{desktop::ChangeNameKind::Destination, "Keep", "a.jpg", "Keep/a.jpg", std::nullopt};
    if (c.reserved == Reserved::Recorded) destination.placeholder = identity_of(reserve);
    if (c.reserved == Reserved::Someone) destination.placeholder = desktop::PlaceholderIdentity{1, 0, 0};
    record_names(organised, {destination});
    if (c.build == Build::Undated) exec_on(workspace_->journal, "UPDATE operation_names_v1 SET reserve_began_ns=NULL");
    if (c.build == Build::NoNames) as_the_previous_build_left_it(organised);
    EXPECT_EQ(reconcile_history_entry(*workspace_, organised)->status, "retryable");
    const bool proven = c.reserved == Reserved::Recorded ||
                        (c.reserved == Reserved::NotRecorded && c.written_as_recorded && c.build == Build::This);
    const bool ours = proven && c.build != Build::NoNames;
    auto expected = std::map<std::string, std::string>{{"a.jpg", "photo a"}};
    if (!ours) expected["Keep/a.jpg"] = "";
    EXPECT_EQ(files_below(root_), expected);
    EXPECT_EQ(journal_entry(organised)->outcome.value_or("").find(left_note(c.build != Build::NoNames)) !=
                  std::string::npos,
              !ours);

    const std::string trashed = interrupted(IntentActionKind::Trash, std::nullopt);
    test_support::write_file_bytes(disk_trash / "files" / "$R0a1b2c.jpg", "");
    record_for("$R0a1b2c.jpg", root_ / "a.jpg");
    const std::string staged_token = "0123456789abcdef0123456789abcdef-a.jpg";
    test_support::write_file_bytes(staged / staged_token, "");
    test_support::write_file_bytes(staged / "fedcba9876543210fedcba9876543210-a.jpg", "a photo");
    record_names(trashed, {desktop::ChangeName{desktop::ChangeNameKind::TrashName, "volume_trash", "$R0a1b2c.jpg",
                                               fs::canonical(disk_trash / "files").string() + "/$R0a1b2c.jpg",
                                               std::nullopt},
                           desktop::ChangeName{desktop::ChangeNameKind::TrashName, "staged", staged_token,
                                               fs::canonical(staged).string() + "/" + staged_token, std::nullopt}});
    if (c.build == Build::NoNames) as_the_previous_build_left_it(trashed);
    EXPECT_EQ(reconcile_history_entry(*workspace_, trashed)->status, "retryable");
    EXPECT_EQ(files_below(disk_trash), others);
    auto staged_left = std::map<std::string, std::string>{{"fedcba9876543210fedcba9876543210-a.jpg", "a photo"}};
    if (c.build == Build::NoNames) staged_left[staged_token] = "";
    EXPECT_EQ(files_below(staged), staged_left);
    EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), "photo a");
  }
}

}  // namespace
}  // namespace brisvale::app
