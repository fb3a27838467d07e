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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/test_support/temp_folder.h"
#include "app/test_support/trash_viewer.h"
#include "desktop/test_support/image_fixtures.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/records.h"
#include "platform/temp_dir.h"
#include "platform/trash_dirs.h"
#include "platform/test_support/fault_drive.h"
#include "support/phone_client.h"
#include "test_host/host_process.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
namespace fx = desktop::test_support;
using namespace testhost;
using namespace whole_program;

constexpr std::string_view kLinkForm = "noreplace EINVAL\n";
constexpr std::string_view kPhoto = "x; 1, y.jpg";

// How the drive left the move between its link and its unlink.
enum class Stop {
  Killed,       // the host was killed while the drive held the unlink, which then failed
  OldNameLost,  // the unlink was refused and the old name no longer answered
};

class StoppedLinkTest : public ::testing::Test {
 protected:
  StoppedLinkTest() : temp_(*platform::TempDir::create("brisvale-stopped-")) {}

  void SetUp() override {
    // It runs trash-list, which reads every mount's Trash.
    turn_ = test_support::take_trash_viewer_turn();
    ASSERT_TRUE(turn_) << test_support::kTrashViewerTurnRefused;
    drive_.emplace(temp_.path(), "Card: 2; x");
    BRISVALE_NEED_FAULT_DRIVE(*drive_);
    drive_->refuse(std::string(kLinkForm));
    photos_ = drive_->mount_point() / "Photos";
    fs::create_directories(photos_ / "Sorted; 2");
    const auto jpeg = fx::encode_jpeg(fx::quadrants(64, 32));
    photo_bytes_ = std::string(jpeg.begin(), jpeg.end());
    test_support::write_file_bytes(photos_ / kPhoto, photo_bytes_);
    start_host();
  }

  void TearDown() override {
    host_.reset();
    drive_.reset();
    turn_.reset();
  }

  void start_host() {
    host_ = std::make_unique<HostProcess>(temp_.path() / "xdg", std::vector<std::string>{"--lan-address=none"});
    ASSERT_TRUE(host_->wait_ready());
    ASSERT_EQ(host_->post_json("/__brisvale/test/picker", "[\"" + photos_.string() + "\"]").status, 200);
    const JsonObject chosen = object_of("choose_folder");
    folder_id_ = text_of(chosen, "id");
    ASSERT_EQ(folder_id_.size(), 32u) << pairing::write_json(JsonValue(chosen)).value_or("");
    for (const JsonValue& image : array_of(chosen, "images")) {
      image_ids_[text_of(*image.as_object(), "filename")] = text_of(*image.as_object(), "id");
    }
  }

  JsonObject object_of(const std::string& name, const std::string& args = "{}") {
    const HttpResult result = host_->invoke(name, args);
    EXPECT_EQ(result.status, 200) << name;
    const auto envelope = parse_object(result.body);
    const JsonValue* value = envelope ? envelope->find("value") : nullptr;
    EXPECT_TRUE(value && value->as_object()) << name << " " << args << ": " << result.body;
    return value && value->as_object() ? *value->as_object() : JsonObject();
  }

  std::string folder_args(const std::string& more = "") const {
    return R"({"folderId":")" + folder_id_ + "\"" + more + "}";
  }

  // Pairs a phone on loopback and has it decide on the photo: the Trash, or the subfolder.
  void phone_decides(pairing::DecisionAction action) {
    (void)object_of("start_pairing_service", R"({"bindHost":"127.0.0.1"})");
    const JsonObject invitation = object_of("create_pairing_invitation", R"({"ttlSecs":120})");
    const auto payload = parse_object(text_of(invitation, "payloadJson"));
    ASSERT_TRUE(payload.has_value());
    const std::string endpoint = text_of(*payload, "endpoint");
    PhoneClient phone(temp_.path(), endpoint.substr(std::string("https://127.0.0.1:").size()));
    ASSERT_EQ(phone.take_certificate(), text_of(*payload, "certificateFingerprint"));
    ASSERT_EQ(phone.pair(text_of(*payload, "pairingToken"), "Test phone").status, 200);

    const Answer sessions = phone.control("list_sessions", {});
    ASSERT_EQ(sessions.status, 200) << sessions.body;
    const JsonObject sessions_reply = sessions.json().value_or(JsonObject());
    const JsonObject& session = object_at(array_of(sessions_reply, "sessions"), 0);
    const std::string session_id = text_of(session, "sessionId");
    const JsonValue* sorted = object_at(array_of(session, "destinations"), 0).find("destination");
    ASSERT_TRUE(sorted && sorted->as_object());
    const Answer page = phone.control("list_images", first_page(session_id));
    ASSERT_EQ(page.status, 200) << page.body;
    const JsonObject page_reply = page.json().value_or(JsonObject());
    const JsonObject& image = object_at(array_of(page_reply, "images"), 0);
    ASSERT_EQ(text_of(image, "filename"), kPhoto) << page.body;
    const std::optional<std::string> destination =
        action == pairing::DecisionAction::Keep ? std::optional(text_of(*sorted->as_object(), "id")) : std::nullopt;
    const Answer saved =
        phone.control("set_decision", first_decision(session_id, folder_id_, image_ids_[std::string(kPhoto)],
                                                     text_of(image, "revision"), action, destination));
    ASSERT_EQ(saved.status, 200) << saved.body;
  }

  // Starts a command whose answer comes once its work on the drive ends.
  ChildProcess start_command(const std::string& name, const std::string& args) {
    auto request = host_->auth();
    request.insert(request.end(), {"-H", "content-type: application/json", "--data-binary", args});
    return start_curl(host_->origin() + "/__brisvale/invoke/" + name, request);
  }

  // Starts the confirmation of what the phone decided; it is answered once the apply ends.
  ChildProcess confirm() {
    const JsonObject overview = object_of("session_overview", folder_args());
    return start_command("confirm_pending_batch",
                         folder_args(R"(,"expectedRevision":)" + std::to_string(number_of(overview, "revision"))));
  }

  // Has the drive hold the call that `holding` stops, starts the command, and kills the host once
  // the drive holds that call at `held` (below the mount point). The held call then answers as
  // `failing` says, and the host starts again on a drive that answers as `form`.
  void kill_while_held(const std::string& holding, const std::string& held, const std::string& failing,
                       std::string_view form, const std::function<ChildProcess()>& start) {
    drive_->refuse(holding);
    ChildProcess started = start();
    ASSERT_EQ(drive_->wait_until_held(), "/" + held);
    host_->kill();
    drive_->refuse(failing);
    ASSERT_TRUE(drive_->wait_until_answered());
    (void)host_->wait();
    (void)finish_curl(started);
    drive_->refuse(std::string(form));
    start_host();
  }

  // The one change of the History.
  JsonObject the_change() {
    const HttpResult result = host_->invoke("list_operations");
    const auto envelope = parse_object(result.body);
    const JsonValue* value = envelope ? envelope->find("value") : nullptr;
    EXPECT_TRUE(value && value->as_array() && value->as_array()->size() == 1) << result.body;
    return value && value->as_array() ? object_at(*value->as_array(), 0) : JsonObject();
  }

  // Every file of the drive by its path below the mount point, the Trash included.
  std::map<std::string, std::string> drive_files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(drive_->mount_point())) {
      if (!entry.is_regular_file()) continue;
      files[fs::relative(entry.path(), drive_->mount_point()).string()] = test_support::read_file_bytes(entry.path());
    }
    return files;
  }

  platform::TempDir temp_;
  std::optional<platform::test_support::FaultDrive> drive_;
  fs::path photos_;
  std::string photo_bytes_;
  std::unique_ptr<HostProcess> host_;
  std::string folder_id_;
  std::map<std::string, std::string> image_ids_;
  platform::UniqueFd turn_;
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
    kill_while_held(std::string(kLinkForm) + "unlink hold " + old_name + "\n", old_name, unlink_refused, kLinkForm,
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
  kill_while_held(faults("hold"), held, faults("EIO"), row.form,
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

constexpr std::string_view kReservingForm = "noreplace EINVAL\nlink EPERM\n";
constexpr auto kDelete = pairing::DecisionAction::Delete;
constexpr auto kMove = pairing::DecisionAction::Keep;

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
