// The window's commands as a person uses them, through the test host's invoke route: choose a
// folder, look at it, make a subfolder, pair a phone (a real client over the pinned
// certificate), review what the phone decided, confirm, read the history, undo, reconcile,
// revoke the phone and stop pairing. Every reply is checked, and so is the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/test_support/temp_folder.h"
#include "desktop/test_support/image_fixtures.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/records.h"
#include "platform/temp_dir.h"
#include "support/phone_client.h"
#include "test_host/host_process.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
namespace fx = desktop::test_support;
using namespace testhost;
using namespace whole_program;

// Drives one test host through its whole command set in a single ordered test, checking both the
// replies and the files on disk. The fixture writes three photos, starts the host and unwraps
// reply envelopes; the test then passes ids and revisions from each reply into later commands. The
// order matters: the folder must be chosen before any command that names it, the phone must pair
// before it decides, and its decisions must exist before the desktop confirms them.
class PersonOrderTest : public ::testing::Test {
 protected:
  PersonOrderTest() : temp_(*platform::TempDir::create("brisvale-person-")) {}

  void SetUp() override {
    photos_ = temp_.path() / "Photos";
    fs::create_directories(photos_);
    // The three widths give three different files, so the byte comparisons later can tell which
    // photo ended up where.
    for (const auto& [name, width] : {std::pair{"a.jpg", 64u}, std::pair{"b.jpg", 48u}, std::pair{"c.jpg", 32u}}) {
      const auto jpeg = fx::encode_jpeg(fx::quadrants(width, 32));
      originals_[name] = std::string(jpeg.begin(), jpeg.end());
      app::test_support::write_file_bytes(photos_ / name, originals_[name]);
    }
    host_ = std::make_unique<HostProcess>(temp_.path() / "xdg", std::vector<std::string>{"--lan-address=none"});
    // A fatal failure here makes gtest skip the test body, so no command is sent to a host that
    // never became ready.
    ASSERT_TRUE(host_->wait_ready());
  }

  // The success value of a command; a failure fails the test and gives null.
  JsonValue value_of(const std::string& name, const std::string& args = "{}") {
    const HttpResult result = host_->invoke(name, args);
    EXPECT_EQ(result.status, 200) << name;
    const auto envelope = parse_object(result.body);
    // Both pointers point into the envelope, so it has to stay alive until the value is copied out
    // by the return.
    const JsonValue* ok = envelope ? envelope->find("ok") : nullptr;
    const JsonValue* value = envelope ? envelope->find("value") : nullptr;
    // These are EXPECT checks because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(ok && ok->as_bool() && *ok->as_bool() && value) << name << " " << args << ": " << result.body;
    return ok && value ? *value : JsonValue();
  }

  // A value of another type becomes an empty object without failing here, so callers have to check
  // the members they depend on.
  JsonObject object_of(const std::string& name, const std::string& args = "{}") {
    const JsonValue value = value_of(name, args);
    return value.as_object() ? *value.as_object() : JsonObject();
  }

  JsonArray array_value_of(const std::string& name, const std::string& args = "{}") {
    const JsonValue value = value_of(name, args);
    return value.as_array() ? *value.as_array() : JsonArray();
  }

  // The extra text must start with its own comma, because it is pasted right after the id: passing
  // ,"detail":false gives {"folderId":"...","detail":false}. The id is empty until the folder has
  // been chosen.
  std::string folder_args(const std::string& more = "") const {
    return R"({"folderId":")" + folder_id_ + "\"" + more + "}";
  }

  // Declared before the host so that it is destroyed after it: members go in reverse order, and
  // the host's files lie inside this folder.
  platform::TempDir temp_;
  fs::path photos_;
  std::map<std::string, std::string> originals_;
  std::unique_ptr<HostProcess> host_;
  std::string folder_id_;
};

// One long test rather than several, because gtest builds a fresh fixture for each test and every
// stage here needs the state left by the one before.
TEST_F(PersonOrderTest, EveryCommandInTheOrderAPersonUsesThem) {
  // Choose the folder in the picker and look at it.
  ASSERT_EQ(host_->post_json("/__brisvale/test/picker", "[\"" + photos_.string() + "\"]").status, 200);
  // The picker's answer has to be posted before this command, which then returns the folder with
  // its images.
  const JsonObject chosen = object_of("choose_folder");
  folder_id_ = text_of(chosen, "id");
  ASSERT_EQ(folder_id_.size(), 32u);
  EXPECT_EQ(text_of(chosen, "name"), "Photos");
  ASSERT_EQ(array_of(chosen, "images").size(), 3u);
  std::map<std::string, std::string> image_ids;
  for (const JsonValue& image : array_of(chosen, "images")) {
    // Keyed by filename so that later steps do not depend on the order in which the host lists the
    // images.
    image_ids[text_of(*image.as_object(), "filename")] = text_of(*image.as_object(), "id");
  }
  const JsonArray listed = array_value_of("list_folders");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], JsonValue(chosen));
  EXPECT_EQ(value_of("disk_access_blocked", folder_args()), JsonValue::boolean(false));
  const JsonObject preview =
      object_of("image_preview", folder_args(R"(,"imageId":")" + image_ids["a.jpg"] + R"(","detail":false)"));
  EXPECT_TRUE(text_of(preview, "dataUrl").starts_with("data:image/jpeg;base64,/9j/"));
  EXPECT_EQ(number_of(preview, "width"), 64u);

  // A subfolder to sort into.
  const JsonArray created = array_value_of("create_subfolder", folder_args(R"(,"name":" Sorted ")"));
  ASSERT_EQ(created.size(), 1u);
  // The name was sent with a space on each side; the reply and the directory on disk must both
  // have it trimmed.
  EXPECT_EQ(*created[0].as_string(), "Sorted");
  EXPECT_TRUE(fs::is_directory(photos_ / "Sorted"));
  EXPECT_EQ(array_value_of("list_subfolders", folder_args()), created);

  // Pairing on loopback, and an invitation whose QR text a real phone client pairs with.
  const JsonObject started = object_of("start_pairing_service", R"({"bindHost":"127.0.0.1"})");
  EXPECT_EQ(*started.find("running"), JsonValue::boolean(true));
  EXPECT_EQ(*object_of("pairing_service_status").find("running"), JsonValue::boolean(true));
  const JsonObject invitation = object_of("create_pairing_invitation", R"({"ttlSecs":120})");
  // The payload is JSON text carried inside a JSON string, so it needs a second parse of its own.
  const auto payload = parse_object(text_of(invitation, "payloadJson"));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(number_of(*payload, "version"), 2u);
  const std::string endpoint = text_of(*payload, "endpoint");
  ASSERT_TRUE(endpoint.starts_with("https://127.0.0.1:")) << endpoint;
  EXPECT_EQ(endpoint, text_of(invitation, "endpoint"));
  // The subtraction is unsigned, so one check covers both ends: an expiry 5 seconds in the past
  // wraps to a huge number and fails just as one 121 seconds ahead does.
  EXPECT_EQ(number_of(invitation, "expiresAtUnix") - static_cast<uint64_t>(std::time(nullptr)) <= 120, true);

  PhoneClient phone(temp_.path(), endpoint.substr(std::string("https://127.0.0.1:").size()));
  // The certificate is matched against the invitation's fingerprint before the pairing token is
  // sent, so a mismatch ends the test first.
  ASSERT_EQ(phone.take_certificate(), text_of(*payload, "certificateFingerprint"));
  const Answer paired = phone.pair(text_of(*payload, "pairingToken"), "Test phone");
  ASSERT_EQ(paired.status, 200) << paired.body;

  // The phone decides: a.jpg to the Trash, b.jpg into Sorted, c.jpg skipped.
  const Answer sessions = phone.control("list_sessions", {});
  ASSERT_EQ(sessions.status, 200) << sessions.body;
  // Kept in a local because the session and destination used below are references reached through
  // it.
  const JsonObject sessions_reply = sessions.json().value_or(JsonObject());
  const JsonObject& session = object_at(array_of(sessions_reply, "sessions"), 0);
  const std::string session_id = text_of(session, "sessionId");
  ASSERT_EQ(session_id, "session-" + folder_id_);
  const JsonObject& sorted = object_at(array_of(session, "destinations"), 0);
  EXPECT_EQ(text_of(sorted, "name"), "Sorted");
  const JsonValue* sorted_ref = sorted.find("destination");
  ASSERT_TRUE(sorted_ref && sorted_ref->as_object());
  const std::string sorted_id = text_of(*sorted_ref->as_object(), "id");
  const Answer page = phone.control("list_images", first_page(session_id));
  ASSERT_EQ(page.status, 200) << page.body;
  const JsonObject page_reply = page.json().value_or(JsonObject());
  // Each decision sends back the revision the phone was shown for that photo, so the page must be
  // read before anything is decided.
  std::map<std::string, std::string> revisions;
  for (const JsonValue& image : array_of(page_reply, "images")) {
    revisions[text_of(*image.as_object(), "filename")] = text_of(*image.as_object(), "revision");
  }
  auto decide = [&](const std::string& name, pairing::DecisionAction action, std::optional<std::string> destination) {
    const Answer saved = phone.control(
        "set_decision", first_decision(session_id, folder_id_, image_ids[name], revisions[name], action, destination));
    EXPECT_EQ(saved.status, 200) << name << ": " << saved.body;
  };
  decide("a.jpg", pairing::DecisionAction::Delete, std::nullopt);
  // Keep with a destination is how a move is expressed: the review shows this photo as "keep",
  // while the history records its change as "move".
  decide("b.jpg", pairing::DecisionAction::Keep, sorted_id);
  decide("c.jpg", pairing::DecisionAction::Skip, std::nullopt);

  // The review on the desktop, then the confirmation.
  const JsonObject overview = object_of("session_overview", folder_args());
  EXPECT_EQ(text_of(overview, "sessionId"), session_id);
  EXPECT_EQ(number_of(overview, "imageCount"), 3u);
  const JsonArray& pending = array_of(overview, "pending");
  ASSERT_EQ(pending.size(), 3u);
  std::map<std::string, std::pair<std::string, JsonValue>> shown;  // filename -> (action, applicable)
  for (const JsonValue& item : pending) {
    shown[text_of(*item.as_object(), "filename")] = {text_of(*item.as_object(), "action"),
                                                     *item.as_object()->find("applicable")};
  }
  EXPECT_EQ(shown["a.jpg"], std::pair(std::string("delete"), JsonValue::boolean(true)));
  EXPECT_EQ(shown["b.jpg"], std::pair(std::string("keep"), JsonValue::boolean(true)));
  EXPECT_EQ(shown["c.jpg"], std::pair(std::string("skip"), JsonValue::boolean(false)));

  // Read after the last decision and sent back as the expected revision, which ties the
  // confirmation to the state just reviewed.
  const std::string revision = std::to_string(number_of(overview, "revision"));
  const JsonArray results = array_value_of("confirm_pending_batch", folder_args(R"(,"expectedRevision":)" + revision));
  // Three photos are pending but only two are applicable, so the skipped one yields no result.
  ASSERT_EQ(results.size(), 2u);
  for (const JsonValue& result : results) {
    EXPECT_EQ(text_of(*result.as_object(), "status"), "applied");
    EXPECT_TRUE(text_of(*result.as_object(), "operationId").starts_with("desktop-"));
  }
  EXPECT_FALSE(fs::exists(photos_ / "a.jpg"));
  EXPECT_EQ(app::test_support::read_file_bytes(photos_ / "Sorted" / "b.jpg"), originals_["b.jpg"]);
  EXPECT_EQ(app::test_support::read_file_bytes(photos_ / "c.jpg"), originals_["c.jpg"]);
  // Of the three pending entries two were applied, which leaves the skipped c.jpg.
  EXPECT_EQ(array_of(object_of("session_overview", folder_args()), "pending").size(), 1u);

  // The history: undo the Trash move, and reconciling a finished change changes nothing.
  const JsonArray history = array_value_of("list_operations");
  ASSERT_EQ(history.size(), 2u);
  std::map<std::string, std::string> journal_ids;  // kind -> id
  for (const JsonValue& entry : history) {
    const JsonObject& change = *entry.as_object();
    EXPECT_EQ(text_of(change, "origin"), "desktop");
    EXPECT_EQ(text_of(change, "state"), "applied");
    EXPECT_EQ(*change.find("canUndo"), JsonValue::boolean(true));
    journal_ids[text_of(change, "kind")] = text_of(change, "id");
  }
  // Two changes of the same kind would share one key and leave a single entry, so this proves
  // there is one id for each kind before they are looked up.
  ASSERT_EQ(journal_ids.size(), 2u);
  const JsonObject undone = object_of("undo_operation", R"({"operationId":")" + journal_ids["trash"] + R"("})");
  EXPECT_EQ(text_of(undone, "status"), "undone");
  EXPECT_EQ(app::test_support::read_file_bytes(photos_ / "a.jpg"), originals_["a.jpg"]);
  const JsonObject settled = object_of("reconcile_operation", R"({"operationId":")" + journal_ids["move"] + R"("})");
  // The move is already applied, so there is nothing to settle, and the next check shows the moved
  // file was left alone.
  EXPECT_EQ(text_of(settled, "status"), "not_in_flight");
  EXPECT_EQ(app::test_support::read_file_bytes(photos_ / "Sorted" / "b.jpg"), originals_["b.jpg"]);

  // The phone is listed with the folder, then revoked: its credential no longer opens anything.
  const JsonArray devices = array_value_of("list_paired_devices");
  ASSERT_EQ(devices.size(), 1u);
  const JsonObject& device = *devices[0].as_object();
  EXPECT_EQ(text_of(device, "name"), "Test phone");
  ASSERT_EQ(array_of(device, "folders").size(), 1u);
  EXPECT_EQ(*array_of(device, "folders")[0].as_string(), "Photos");
  const std::string device_args = R"({"deviceId":")" + text_of(device, "deviceId") + R"("})";
  EXPECT_EQ(value_of("revoke_paired_device", device_args), JsonValue::boolean(true));
  // Repeating the revocation still succeeds as a command, but answers false because the device is
  // already gone.
  EXPECT_EQ(value_of("revoke_paired_device", device_args), JsonValue::boolean(false));
  // Checked while the pairing service is still running, so the 401 comes from the refused
  // credential and not from a closed port.
  EXPECT_EQ(phone.control("list_sessions", {}).status, 401);

  // Pairing off, and the folder removed from the application (its files stay).
  EXPECT_EQ(*object_of("stop_pairing_service").find("running"), JsonValue::boolean(false));
  // Success here is a null value, but the envelope must still have the member, since the helper
  // fails when it is absent.
  EXPECT_EQ(value_of("revoke_folder", folder_args()), JsonValue());
  EXPECT_TRUE(array_value_of("list_folders").empty());
  // The photo is here because the undo brought it back from the Trash, so this shows that revoking
  // the folder leaves its files in place.
  EXPECT_TRUE(fs::exists(photos_ / "a.jpg"));
}

}  // namespace
}  // namespace brisvale::app
