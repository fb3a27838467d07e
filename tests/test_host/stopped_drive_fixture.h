// The fixture of the tests that stop the program while a FUSE test drive holds one change it
// makes: the test host on a drive whose mount point holds "; " and ": ", the photo folder chosen
// in the picker, a phone paired on loopback that decides, the kill of the host while the drive
// holds a call, and a new start.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/test_support/temp_folder.h"
#include "app/test_support/trash_viewer.h"
#include "desktop/test_support/image_fixtures.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/records.h"
#include "platform/temp_dir.h"
#include "platform/test_support/fault_drive.h"
#include "support/phone_client.h"
#include "test_host/host_process.h"

namespace brisvale::app::stopped_drive {

namespace fs = std::filesystem;
namespace fx = desktop::test_support;
using namespace testhost;
using namespace whole_program;

// A drive without the no-replace rename moves by a hard link and an unlink.
constexpr std::string_view kLinkForm = "noreplace EINVAL\n";
// One without hard links either reserves the new name with an empty file and renames over it.
constexpr std::string_view kReservingForm = "noreplace EINVAL\nlink EPERM\n";
constexpr std::string_view kPhoto = "x; 1, y.jpg";
// A second photo, for a batch in which one photo applies beside another.
constexpr std::string_view kOtherPhoto = "b.jpg";
constexpr auto kDelete = pairing::DecisionAction::Delete;
constexpr auto kMove = pairing::DecisionAction::Keep;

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
    if (with_other_photo_) {
      const auto other = fx::encode_jpeg(fx::quadrants(32, 64));
      other_bytes_ = std::string(other.begin(), other.end());
      test_support::write_file_bytes(photos_ / kOtherPhoto, other_bytes_);
    }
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
    pair_phone();
    if (!HasFailure()) phone_sets(std::string(kPhoto), action);
  }

  // Starts the pairing service and pairs a phone with it; the phone lists the folder's photos.
  void pair_phone() {
    const auto payload = invite();
    ASSERT_TRUE(payload.has_value());
    phone_.emplace(temp_.path(), port_of(*payload));
    ASSERT_EQ(phone_->take_certificate(), text_of(*payload, "certificateFingerprint"));
    ASSERT_EQ(phone_->pair(text_of(*payload, "pairingToken"), "Test phone").status, 200);

    const Answer sessions = phone_->control("list_sessions", {});
    ASSERT_EQ(sessions.status, 200) << sessions.body;
    const JsonObject sessions_reply = sessions.json().value_or(JsonObject());
    const JsonObject& session = object_at(array_of(sessions_reply, "sessions"), 0);
    session_id_ = text_of(session, "sessionId");
    const JsonValue* sorted = object_at(array_of(session, "destinations"), 0).find("destination");
    ASSERT_TRUE(sorted && sorted->as_object());
    sorted_id_ = text_of(*sorted->as_object(), "id");
    const Answer page = phone_->control("list_images", first_page(session_id_));
    ASSERT_EQ(page.status, 200) << page.body;
    const JsonObject page_reply = page.json().value_or(JsonObject());
    for (const JsonValue& image : array_of(page_reply, "images")) {
      revisions_[text_of(*image.as_object(), "filename")] = text_of(*image.as_object(), "revision");
    }
    ASSERT_TRUE(revisions_.contains(std::string(kPhoto))) << page.body;
  }

  // The pairing service started again after a new start of the host; the paired phone reaches it
  // at its new port.
  void phone_reaches_again() {
    const auto payload = invite();
    ASSERT_TRUE(payload.has_value());
    phone_->reach(port_of(*payload));
    ASSERT_EQ(phone_->take_certificate(), text_of(*payload, "certificateFingerprint"));
  }

  // Starts the pairing service on loopback and invites a phone: the invitation's payload.
  std::optional<JsonObject> invite() {
    (void)object_of("start_pairing_service", R"({"bindHost":"127.0.0.1"})");
    const JsonObject invitation = object_of("create_pairing_invitation", R"({"ttlSecs":120})");
    return parse_object(text_of(invitation, "payloadJson"));
  }

  static std::string port_of(const JsonObject& payload) {
    return text_of(payload, "endpoint").substr(std::string("https://127.0.0.1:").size());
  }

  // The members of the phone's first decision on `filename`: the Trash, or the subfolder.
  JsonObject phone_decision(const std::string& filename, pairing::DecisionAction action) {
    const std::optional<std::string> destination =
        action == pairing::DecisionAction::Keep ? std::optional(sorted_id_) : std::nullopt;
    return first_decision(session_id_, folder_id_, image_ids_[filename], revisions_[filename], action, destination);
  }

  void phone_sets(const std::string& filename, pairing::DecisionAction action) {
    const Answer saved = phone_->control("set_decision", phone_decision(filename, action));
    ASSERT_EQ(saved.status, 200) << saved.body;
  }

  std::optional<PhoneClient> phone_;
  std::string session_id_;
  std::string sorted_id_;
  std::map<std::string, std::string> revisions_;  // filename -> the revision the phone listed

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
  // the drive holds that call at a path ending in `held`. The held call then answers as
  // `failing` says, and the host starts again on a drive that answers as `form`.
  void kill_while_held(const std::string& holding, const std::string& held, const std::string& failing,
                       std::string_view form, const std::function<ChildProcess()>& start) {
    drive_->refuse(holding);
    ChildProcess started = start();
    const auto at = drive_->wait_until_held();
    ASSERT_TRUE(at && at->ends_with(held)) << at.value_or("(nothing held)") << " is not held at " << held;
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
  bool with_other_photo_ = false;  // set before SetUp
  std::string other_bytes_;
  std::unique_ptr<HostProcess> host_;
  std::string folder_id_;
  std::map<std::string, std::string> image_ids_;
  platform::UniqueFd turn_;
};

}  // namespace brisvale::app::stopped_drive
