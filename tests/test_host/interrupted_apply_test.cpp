// The program is killed while the FUSE test drive holds one change of an apply, on a drive that
// moves by a hard link and an unlink and on one that reserves the new name with an empty file, for
// a delete and for a move. After a new start and before any Reconcile, each road to a second
// change of the photo is refused and changes nothing for it: the desktop's confirmation (beside
// another photo that applies), a new phone batch, and the phone's first batch sent again. Reconcile
// as the History offers it, then the apply again, leave the photo under one name where the plan
// puts it, one applied change of it in the History, nothing waiting, and an Undo that brings it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/apply/run/unsettled_photos.h"
#include "app/test_support/trash_viewer.h"
#include "platform/trash_dirs.h"
#include "test_host/stopped_drive_fixture.h"

namespace brisvale::app {
namespace {

using namespace stopped_drive;

// The held call, on a path ending in `held`; "TRASH" stands for the drive's Trash folder.
struct ApplyRow {
  const char* name;
  std::string_view form;
  pairing::DecisionAction action;
  const char* call;
  const char* held;
};

void PrintTo(const ApplyRow& row, std::ostream* out) { *out << row.name; }

class InterruptedApplyRows : public StoppedLinkTest, public ::testing::WithParamInterface<ApplyRow> {
 protected:
  InterruptedApplyRows() { with_other_photo_ = true; }

  // The members of the phone's "apply_batch" of the photo's decision under `operation_id`.
  JsonObject batch_of(const std::string& id, const std::string& operation_id, pairing::DecisionAction action) {
    JsonObject resume;
    resume.put("sessionId", session_id_);
    resume.put("knownRevision", JsonValue::u64(0));
    const Answer session = phone_->control("resume", resume);
    EXPECT_EQ(session.status, 200) << session.body;
    JsonObject batch;
    batch.put("id", id);
    batch.put("sessionId", session_id_);
    batch.put("source", pairing::source_ref_to_json({pairing::SourceKind::Computer, folder_id_}));
    batch.put("expectedSessionRevision", JsonValue::u64(number_of(session.json().value_or(JsonObject()), "revision")));
    batch.put("confirmedAt", "2026-01-01T00:00:00Z");
    JsonObject operation;
    operation.put("id", operation_id);
    operation.put("decision", *phone_decision(std::string(kPhoto), action).find("decision"));
    JsonArray operations;
    operations.emplace_back(std::move(operation));
    batch.put("operations", std::move(operations));
    JsonObject members;
    members.put("batch", std::move(batch));
    return members;
  }

  // The History's changes of `filename`.
  std::vector<JsonObject> changes_of(std::string_view filename) {
    const HttpResult result = host_->invoke("list_operations");
    const auto envelope = parse_object(result.body);
    const JsonValue* value = envelope ? envelope->find("value") : nullptr;
    EXPECT_TRUE(value && value->as_array()) << result.body;
    std::vector<JsonObject> changes;
    if (!value || !value->as_array()) return changes;
    for (const JsonValue& entry : *value->as_array()) {
      if (entry.as_object() && text_of(*entry.as_object(), "filename") == filename) changes.push_back(*entry.as_object());
    }
    return changes;
  }

  // The Review's pending item of `filename`, if it lists one.
  std::optional<JsonObject> pending_of(std::string_view filename) {
    const JsonObject overview = object_of("session_overview", folder_args());
    for (const JsonValue& item : array_of(overview, "pending")) {
      if (item.as_object() && text_of(*item.as_object(), "filename") == filename) return *item.as_object();
    }
    return std::nullopt;
  }

  // The drive's files but the other photo's.
  std::map<std::string, std::string> files_of_the_photo() {
    auto files = drive_files();
    std::erase_if(files, [&](const auto& file) { return file.second == other_bytes_; });
    return files;
  }

  // Confirms the Review's batch from the desktop; its answer.
  std::string confirmed() {
    ChildProcess confirming = confirm();
    return finish_curl(confirming).body;
  }
};

// Every object of an answer, at any depth, that has `key` equal to `text`.
void objects_with(const JsonValue& value, std::string_view key, std::string_view text, std::vector<JsonObject>& out) {
  if (const auto* object = value.as_object()) {
    if (text_of(*object, key) == text) out.push_back(*object);
    for (const auto& [name, member] : *object) objects_with(member, key, text, out);
  } else if (const auto* array = value.as_array()) {
    for (const JsonValue& item : *array) objects_with(item, key, text, out);
  }
}

// The one result in `body` whose `key` is `text`.
JsonObject result_in(const std::string& body, std::string_view key, std::string_view text) {
  std::vector<JsonObject> found;
  if (const auto parsed = parse_object(body)) objects_with(JsonValue(*parsed), key, text, found);
  EXPECT_EQ(found.size(), 1u) << body;
  return found.empty() ? JsonObject() : found.front();
}

bool flag(const JsonObject& object, const char* key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && *value == JsonValue::boolean(true);
}

std::string json_text(const JsonObject& object) { return pairing::write_json(JsonValue(object)).value_or(""); }

TEST_P(InterruptedApplyRows, HoldsThePhotoUntilReconcileThenAppliesItOnce) {
  const ApplyRow row = GetParam();
  const std::string form(row.form);
  drive_->refuse(form);
  pair_phone();
  if (HasFailure()) return;
  phone_sets(std::string(kPhoto), row.action);
  if (HasFailure()) return;

  // The phone's batch is applied until the drive holds the row's call; the host is killed there,
  // and the held call then fails.
  std::string held = row.held;
  if (held.starts_with("TRASH")) held.replace(0, 5, "/.Trash-" + std::to_string(::getuid()));
  const auto faults = [&](const char* answer) { return form + row.call + " " + answer + " " + held + "\n"; };
  const JsonObject first_batch = batch_of("phone-batch-1", "op-1", row.action);
  drive_->refuse(faults("hold"));
  std::thread applying([&] { (void)phone_->control("apply_batch", first_batch); });
  const auto at = drive_->wait_until_held();
  if (!at || !at->ends_with(held)) {
    drive_->refuse(form);
    applying.join();
    FAIL() << at.value_or("(nothing held)") << " is not held at " << held;
  }
  host_->kill();
  drive_->refuse(faults("EIO"));
  ASSERT_TRUE(drive_->wait_until_answered());
  (void)host_->wait();
  applying.join();
  drive_->refuse(form);
  start_host();
  phone_reaches_again();
  if (HasFailure()) return;
  phone_sets(std::string(kOtherPhoto), kMove);
  if (HasFailure()) return;

  const std::string old_name = "Photos/" + std::string(kPhoto);
  const auto before = files_of_the_photo();
  const auto changes_before = changes_of(kPhoto);
  ASSERT_EQ(changes_before.size(), 1u);
  const std::string first_id = text_of(changes_before.front(), "id");
  const auto pending = pending_of(kPhoto);
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(flag(*pending, "waiting")) << json_text(*pending);

  // Each road to a second change is refused with the sentence and changes nothing for the photo;
  // the other photo in the desktop's batch applies.
  const std::string by_desktop = confirmed();
  EXPECT_EQ(text_of(result_in(by_desktop, "filename", kPhoto), "message"), kHeldPhotoSentence);
  EXPECT_EQ(text_of(result_in(by_desktop, "filename", kOtherPhoto), "status"), "applied");
  EXPECT_EQ(drive_files().at("Photos/Sorted; 2/" + std::string(kOtherPhoto)), other_bytes_);
  const Answer new_batch = phone_->control("apply_batch", batch_of("phone-batch-2", "op-2", row.action));
  EXPECT_EQ(text_of(result_in(new_batch.body, "operationId", "op-2"), "message"), kHeldPhotoSentence);
  const Answer sent_again = phone_->control("apply_batch", first_batch);
  EXPECT_EQ(text_of(result_in(sent_again.body, "operationId", "op-1"), "message"), kHeldPhotoSentence);
  EXPECT_EQ(files_of_the_photo(), before);
  const auto changes_held = changes_of(kPhoto);
  ASSERT_EQ(changes_held.size(), 1u);
  EXPECT_EQ(text_of(changes_held.front(), "id"), first_id);

  // Reconcile as offered, at most twice, then the apply again.
  const std::string by_first = R"({"operationId":")" + first_id + R"("})";
  std::string said;
  for (int tries = 0; tries < 2 && flag(changes_of(kPhoto).front(), "canReconcile"); ++tries) {
    said += json_text(object_of("reconcile_operation", by_first)) + "\n";
  }
  said += confirmed() + "\n";

  // One name where the plan puts it, one applied change, nothing waiting.
  const auto disk_trash = platform::top_dir_trash(drive_->mount_point(), ::getuid());
  ASSERT_TRUE(disk_trash.has_value());
  const std::string files = fs::relative(disk_trash->files, drive_->mount_point()).string() + "/";
  const std::string info = fs::relative(disk_trash->info, drive_->mount_point()).string() + "/";
  const auto after = drive_files();
  std::vector<std::string> names;
  size_t records = 0;
  for (const auto& [path, bytes] : after) {
    if (bytes == photo_bytes_) names.push_back(path);
    EXPECT_FALSE(bytes.empty()) << path << " is an empty file left behind";
    records += path.starts_with(info) ? 1 : 0;
  }
  ASSERT_EQ(names.size(), 1u) << said;
  if (row.action == kDelete) {
    EXPECT_TRUE(names.front().starts_with(files)) << names.front() << "\n" << said;
  } else {
    EXPECT_EQ(names.front(), "Photos/Sorted; 2/" + std::string(kPhoto)) << said;
  }
  EXPECT_EQ(records, row.action == kDelete ? 1u : 0u) << said;
  const auto listed = test_support::listed_by_trash_viewer(drive_->mount_point(), temp_.path());
  if (listed) {
    for (const std::string& path : *listed) EXPECT_FALSE(fs::exists(path)) << path << " is listed while in place";
    EXPECT_EQ(listed->size(), records);
  } else if (platform::test_support::running_in_ci()) {
    ADD_FAILURE() << "trash-list is not installed, which CI must provide";
  }
  const auto settled = changes_of(kPhoto);
  ASSERT_EQ(settled.size(), 1u) << said;
  EXPECT_EQ(text_of(settled.front(), "state"), "applied") << json_text(settled.front()) << "\n" << said;
  EXPECT_FALSE(pending_of(kPhoto).has_value()) << said;

  // An Undo brings it back.
  const std::string by_settled = R"({"operationId":")" + text_of(settled.front(), "id") + R"("})";
  said += json_text(object_of("undo_operation", by_settled)) + "\n";
  EXPECT_TRUE(flag(changes_of(kPhoto).front(), "undone")) << said;
  const auto undone = drive_files();
  EXPECT_EQ(undone.contains(old_name) ? undone.at(old_name) : "", photo_bytes_) << said;
}

constexpr const char* kPhotoName = "Photos/x; 1, y.jpg";
constexpr const char* kSortedName = "Sorted; 2/x; 1, y.jpg";

INSTANTIATE_TEST_SUITE_P(
    Drive, InterruptedApplyRows,
    ::testing::Values(
        // A delete into the drive's Trash: its folders, the record, then the move.
        ApplyRow{"LinkDeleteTrashFolder", kLinkForm, kDelete, "mkdir", "TRASH"},
        ApplyRow{"LinkDeleteTrashFiles", kLinkForm, kDelete, "mkdir", "TRASH/files"},
        ApplyRow{"LinkDeleteTrashInfo", kLinkForm, kDelete, "mkdir", "TRASH/info"},
        ApplyRow{"LinkDeleteRecordCreate", kLinkForm, kDelete, "create", ".trashinfo"},
        ApplyRow{"LinkDeleteRecordWrite", kLinkForm, kDelete, "write", ".trashinfo"},
        ApplyRow{"LinkDeleteRecordFlush", kLinkForm, kDelete, "fsync", ".trashinfo"},
        ApplyRow{"LinkDeleteLink", kLinkForm, kDelete, "link", ".jpg"},
        ApplyRow{"LinkDeleteUnlink", kLinkForm, kDelete, "unlink", kPhotoName},
        ApplyRow{"ReservingDeleteTrashFolder", kReservingForm, kDelete, "mkdir", "TRASH"},
        ApplyRow{"ReservingDeleteTrashFiles", kReservingForm, kDelete, "mkdir", "TRASH/files"},
        ApplyRow{"ReservingDeleteTrashInfo", kReservingForm, kDelete, "mkdir", "TRASH/info"},
        ApplyRow{"ReservingDeleteRecordCreate", kReservingForm, kDelete, "create", ".trashinfo"},
        ApplyRow{"ReservingDeleteRecordWrite", kReservingForm, kDelete, "write", ".trashinfo"},
        ApplyRow{"ReservingDeleteRecordFlush", kReservingForm, kDelete, "fsync", ".trashinfo"},
        ApplyRow{"ReservingDeleteLinkRefused", kReservingForm, kDelete, "link", ".jpg"},
        ApplyRow{"ReservingDeleteReserve", kReservingForm, kDelete, "create", ".jpg"},
        ApplyRow{"ReservingDeleteRename", kReservingForm, kDelete, "rename", ".jpg"},
        // A move into the subfolder.
        ApplyRow{"LinkMoveLink", kLinkForm, kMove, "link", kSortedName},
        ApplyRow{"LinkMoveUnlink", kLinkForm, kMove, "unlink", kPhotoName},
        ApplyRow{"ReservingMoveLinkRefused", kReservingForm, kMove, "link", kSortedName},
        ApplyRow{"ReservingMoveReserve", kReservingForm, kMove, "create", kSortedName},
        ApplyRow{"ReservingMoveRename", kReservingForm, kMove, "rename", kSortedName}),
    [](const ::testing::TestParamInfo<ApplyRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisvale::app
