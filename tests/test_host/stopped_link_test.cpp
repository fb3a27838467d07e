// The program stopped, or refused, between the two halves of a move on a drive that moves by a
// hard link and an unlink (a FUSE drive without a no-replace rename). Through the test host: the
// folder chosen in the picker, a phone that decides, the confirmation, a kill of the host while
// the drive holds the unlink of the old name, a new start and Reconcile from the History. The
// drive's mount point holds "; " and ": ", the photo's and the folder's names "; ", as a sentence
// of the program's own does (a photo name with ':' is not offered to the phone at all).
// Each change settles in at most two Reconciles with one name, and trash-cli lists no photo that
// is in place. A change released to run again is applied by the next confirmation and listed once.
// An undo is stopped the same way, on this drive and on one without hard links either (which
// reserves the old place with an empty file first), before each change it makes on the drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/test_support/trash_viewer.h"
#include "platform/trash_dirs.h"
#include "test_host/stopped_drive_fixture.h"

namespace brisvale::app {
namespace {

using namespace stopped_drive;

// How the drive left the move between its link and its unlink.
enum class Stop {
  Killed,       // the host was killed while the drive held the unlink, which then failed
  OldNameLost,  // the unlink was refused and the old name no longer answered
};

struct Row {
  const char* name;
  pairing::DecisionAction action;
  Stop stop;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class StoppedLinkRows : public StoppedLinkTest, public ::testing::WithParamInterface<Row> {};

TEST_P(StoppedLinkRows, SettlesWithOneNameAndNoTrashRecordOfAPhotoInPlace) {
  const Row row = GetParam();
  phone_decides(row.action);
  if (HasFailure()) return;
  const std::string old_name = "Photos/" + std::string(kPhoto);
  const std::string unlink_refused = std::string(kLinkForm) + "unlink EIO " + old_name + "\n";
  if (row.stop == Stop::Killed) {
    // The held unlink fails once the program is gone: the photo keeps both names.
    kill_while_held(std::string(kLinkForm) + "unlink hold " + old_name + "\n", "/" + old_name, unlink_refused, kLinkForm,
                    [this] { return confirm(); });
    if (HasFatalFailure()) return;
  } else {
    drive_->refuse(unlink_refused + "lost EIO " + old_name + "\n");
    ChildProcess confirming = confirm();
    (void)finish_curl(confirming);
    drive_->refuse(std::string(kLinkForm));
  }
  // Two names of one photo on the drive: in place, and in the Trash or the Sorted folder.
  const auto before = drive_files();
  EXPECT_EQ(before.count(old_name), 1u);
  EXPECT_GE(before.size(), 2u);

  // A viewer of the drive's Trash sees the stop: the record written before the link lists the
  // photo that is still in place.
  const auto listed_before = test_support::listed_by_trash_viewer(drive_->mount_point(), temp_.path());
  if (listed_before && row.stop == Stop::Killed && row.action == pairing::DecisionAction::Delete) {
    EXPECT_EQ(*listed_before, std::set<std::string>{(photos_ / kPhoto).string()});
  }

  JsonObject change = the_change();
  const std::string id = text_of(change, "id");
  EXPECT_NE(text_of(change, "state"), "applied");
  std::string status;
  for (int reconciles = 0; reconciles < 2 && status != "applied" && status != "retryable"; ++reconciles) {
    status = text_of(object_of("reconcile_operation", R"({"operationId":")" + id + R"("})"), "status");
  }
  ASSERT_TRUE(status == "applied" || status == "retryable") << status;

  // One name: where the change put the photo, or where it was; a Trash record only of a photo in
  // the Trash, and the record that a viewer lists.
  const auto after = drive_files();
  size_t names = 0;
  for (const auto& [path, bytes] : after) {
    if (bytes == photo_bytes_) ++names;
  }
  EXPECT_EQ(names, 1u) << pairing::write_json(JsonValue(change)).value_or("");
  const bool in_place = after.contains(old_name);
  EXPECT_EQ(in_place, status == "retryable");
  // The drive's own Trash, as the program finds it for this user.
  const auto disk_trash = platform::top_dir_trash(drive_->mount_point(), ::getuid());
  ASSERT_TRUE(disk_trash.has_value());
  const std::string info = fs::relative(disk_trash->info, drive_->mount_point()).string() + "/";
  size_t records = 0;
  for (const auto& [path, bytes] : after) records += path.starts_with(info) ? 1 : 0;
  EXPECT_EQ(records, !in_place && row.action == pairing::DecisionAction::Delete ? 1u : 0u);
  const auto listed = test_support::listed_by_trash_viewer(drive_->mount_point(), temp_.path());
  if (listed) {
    for (const std::string& path : *listed) EXPECT_NE(path, (photos_ / kPhoto).string()) << "listed while in place";
    EXPECT_EQ(listed->size(), records);
  } else if (platform::test_support::running_in_ci()) {
    ADD_FAILURE() << "trash-list is not installed, which CI must provide";
  }

  // A change released to run again leaves its decision pending: the next confirmation applies it
  // under a new change, and the History lists the photo's change once, applied.
  if (status == "retryable") {
    ChildProcess again = confirm();
    (void)finish_curl(again);
    const JsonObject applied = the_change();
    EXPECT_EQ(text_of(applied, "state"), "applied") << pairing::write_json(JsonValue(applied)).value_or("");
    EXPECT_NE(text_of(applied, "id"), id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drive, StoppedLinkRows,
    ::testing::Values(Row{"DeleteKilled", pairing::DecisionAction::Delete, Stop::Killed},
                      Row{"MoveKilled", pairing::DecisionAction::Keep, Stop::Killed},
                      Row{"DeleteOldNameLost", pairing::DecisionAction::Delete, Stop::OldNameLost},
                      Row{"MoveOldNameLost", pairing::DecisionAction::Keep, Stop::OldNameLost}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Where the drive holds the undo when the host is killed: the call, and the name it is made on.
enum class Held {
  OldName,      // the reserve of the old place, or the rename or link back to it
  SecondName,   // the unlink of the photo's name in the Trash or the Sorted folder
  TrashRecord,  // the unlink of the Trash record
};

struct UndoRow {
  const char* name;
  std::string_view form;
  pairing::DecisionAction action;
  const char* call;
  Held held;
};

void PrintTo(const UndoRow& row, std::ostream* out) { *out << row.name; }

class StoppedUndoRows : public StoppedLinkTest, public ::testing::WithParamInterface<UndoRow> {};

// An applied change is undone, and the host is killed while the drive holds one change of the
// undo, which then fails. After a new start, what the History offers (Undo or Reconcile) brings
// the photo back under its one name within three tries, with no empty file that reserved its
// place and no Trash record left.
TEST_P(StoppedUndoRows, SettlesUndoneWithTheOneNameInPlace) {
  const UndoRow row = GetParam();
  const std::string form(row.form);
  drive_->refuse(form);
  phone_decides(row.action);
  if (HasFailure()) return;
  ChildProcess applying = confirm();
  (void)finish_curl(applying);
  JsonObject change = the_change();
  ASSERT_EQ(text_of(change, "state"), "applied") << pairing::write_json(JsonValue(change)).value_or("");
  const std::string id = text_of(change, "id");
  const std::string by_id = R"({"operationId":")" + id + R"("})";

  const std::string old_name = "Photos/" + std::string(kPhoto);
  const auto disk_trash = platform::top_dir_trash(drive_->mount_point(), ::getuid());
  ASSERT_TRUE(disk_trash.has_value());
  const std::string info = fs::relative(disk_trash->info, drive_->mount_point()).string() + "/";
  std::string second_name, trash_record;
  for (const auto& [path, bytes] : drive_files()) {
    if (bytes == photo_bytes_) second_name = path;
    if (path.starts_with(info)) trash_record = path;
  }
  ASSERT_NE(second_name, "");
  ASSERT_NE(second_name, old_name);
  const std::string held = row.held == Held::OldName      ? old_name
                           : row.held == Held::SecondName ? second_name
                                                          : trash_record;
  ASSERT_NE(held, "");
  const auto faults = [&](const char* answer) {
    return form + std::string(row.call) + " " + answer + " " + held + "\n";
  };
  // The held change fails once the program is gone.
  kill_while_held(faults("hold"), "/" + held, faults("EIO"), row.form,
                  [&] { return start_command("undo_operation", by_id); });
  if (HasFatalFailure()) return;

  const auto flag = [](const JsonObject& object, const char* key) {
    const JsonValue* value = object.find(key);
    return value != nullptr && *value == JsonValue::boolean(true);
  };
  std::string said;  // what each try answered, for a failure's message
  for (int tries = 0; tries < 3; ++tries) {
    change = the_change();
    if (flag(change, "undone")) break;
    const bool undo = flag(change, "canUndo");
    if (!undo && !flag(change, "canReconcile")) break;
    const JsonObject answer = object_of(undo ? "undo_operation" : "reconcile_operation", by_id);
    said += std::string(undo ? "undo: " : "reconcile: ") + pairing::write_json(JsonValue(answer)).value_or("") + "\n";
  }
  change = the_change();
  EXPECT_TRUE(flag(change, "undone")) << said << pairing::write_json(JsonValue(change)).value_or("");

  // The photo in place under its one name; no empty file, and no Trash record, anywhere on the drive.
  const auto after = drive_files();
  EXPECT_EQ(after.contains(old_name) ? after.at(old_name) : "", photo_bytes_) << said;
  for (const auto& [path, bytes] : after) {
    EXPECT_FALSE(bytes == photo_bytes_ && path != old_name) << path << " still holds the photo";
    EXPECT_FALSE(bytes.empty()) << path << " is an empty file left behind";
    EXPECT_FALSE(path.starts_with(info)) << path << " is a Trash record left behind";
  }
  const auto listed = test_support::listed_by_trash_viewer(drive_->mount_point(), temp_.path());
  if (listed) {
    EXPECT_TRUE(listed->empty()) << "trash-list lists " << listed->size();
  } else if (platform::test_support::running_in_ci()) {
    ADD_FAILURE() << "trash-list is not installed, which CI must provide";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drive, StoppedUndoRows,
    ::testing::Values(UndoRow{"LinkDeleteLinkBack", kLinkForm, kDelete, "link", Held::OldName},
                      UndoRow{"LinkDeleteUnlinkTrashName", kLinkForm, kDelete, "unlink", Held::SecondName},
                      UndoRow{"LinkDeleteUnlinkTrashRecord", kLinkForm, kDelete, "unlink", Held::TrashRecord},
                      UndoRow{"LinkMoveLinkBack", kLinkForm, kMove, "link", Held::OldName},
                      UndoRow{"LinkMoveUnlinkSortedName", kLinkForm, kMove, "unlink", Held::SecondName},
                      UndoRow{"ReservingDeleteReserve", kReservingForm, kDelete, "create", Held::OldName},
                      UndoRow{"ReservingDeleteRenameBack", kReservingForm, kDelete, "rename", Held::OldName},
                      UndoRow{"ReservingDeleteUnlinkTrashRecord", kReservingForm, kDelete, "unlink", Held::TrashRecord},
                      UndoRow{"ReservingMoveReserve", kReservingForm, kMove, "create", Held::OldName},
                      UndoRow{"ReservingMoveRenameBack", kReservingForm, kMove, "rename", Held::OldName}),
    [](const ::testing::TestParamInfo<UndoRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisvale::app
