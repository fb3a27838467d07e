/*
 * Drives the window's commands as the page does: a command name and JSON arguments go through the
 * dispatcher, and the reply envelope is compared as text or parsed and read member by member. The
 * fixture puts one workspace and one pairing controller into the application state, so a folder
 * opened by one command is seen by the later ones and by the pairing side. Folder ids exist only
 * after a folder is chosen, so the tests that need one choose the photo folder first. Beyond
 * replies, the tests check the photos on disk and the session's revision, and they damage the
 * databases on purpose to reach the failure replies. Two small tests call the request id and
 * lifetime helpers directly.
 */
#include "app/shell/commands/command_bodies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "app/host/workspace_host.h"
#include "app/shell/dispatch/dispatcher.h"
#include "app/shell/startup/app_state.h"
#include "app/test_support/apply_fixture.h"
#include "app/test_support/fake_app.h"
#include "desktop/test_support/image_fixtures.h"
#include "pairing/protocol/json_parse.h"
#include "pairing/server/controller.h"
#include "pairing/store/pairing_store.h"
#include "platform/sqlite.h"

namespace brisvale::app {
namespace {

namespace fx = desktop::test_support;
using pairing::JsonValue;

// Expected failures are built with reply_envelope, so a test states only the sentence.
std::string failure(std::string_view sentence) { return reply_envelope(CommandReply::failure(sentence)); }
// The success envelope is spelled out by hand, which pins its exact text. The argument must
// already be JSON: ok("null") expects the JSON null, not a string.
std::string ok(std::string_view json) { return "{\"ok\":true,\"value\":" + std::string(json) + "}"; }

// The result points into `object`, which must outlive it. A missing key is recorded as a failure
// and answered with a static value, so the reference stays valid and the test can go on to report
// more.
const JsonValue& member(const JsonValue& object, std::string_view key) {
  static const JsonValue kMissing;
  const auto* found = object.as_object() ? object.as_object()->find(key) : nullptr;
  EXPECT_TRUE(found != nullptr) << "no member " << key;
  return found ? *found : kMissing;
}

// Only a missing member is reported here. A member of another type gives the empty string, so it
// shows up when the caller compares with text that is not empty.
std::string text_of(const JsonValue& object, std::string_view key) {
  const auto* text = member(object, key).as_string();
  return text ? *text : std::string();
}

// A JSON boolean, or none.
std::optional<bool> flag_of(const JsonValue& object, std::string_view key) {
  // A member that is no boolean gives nullopt, which equals neither true nor false, so a
  // comparison with either one fails.
  const auto* flag = member(object, key).as_bool();
  return flag ? std::optional<bool>(*flag) : std::nullopt;
}

// A JSON integer of either sign; 0 when it is none.
int64_t integer_of(const JsonValue& object, std::string_view key) {
  const JsonValue& value = member(object, key);
  // The parsed value offers unsigned and signed integers separately, so both are tried before the
  // member is reported as no integer.
  if (const auto* n = value.as_unsigned()) return static_cast<int64_t>(*n);
  if (const auto* n = value.as_signed()) return *n;
  ADD_FAILURE() << key << " is no integer";
  return 0;
}

// Every command through the dispatcher, over a real workspace with one folder of real photos
// and a real pairing controller beside it.
class CommandsTest : public app::test_support::ApplyFixture {
 protected:
  // The base runs first, because the lines below use its root_, temp_ and workspace_.
  void SetUp() override {
    ApplyFixture::SetUp();
    // The three photos share the same bytes and differ only in name. The 640 by 480 size matters
    // to the preview test, which expects it back.
    const auto jpeg = fx::encode_jpeg(fx::quadrants(640, 480));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      app::test_support::write_file_bytes(root_ / name, std::string(jpeg.begin(), jpeg.end()));
    }
    // The controller's host wraps the same workspace_ that the commands use, so an invitation can
    // offer the folders they open.
    auto controller = pairing::open_pairing_controller(temp_ / "data", std::make_shared<WorkspaceHost>(workspace_));
    // A failed assertion here skips the test body but not TearDown, which therefore checks
    // controller_ for null.
    ASSERT_TRUE(controller.has_value()) << controller.error();
    controller_ = *controller;
    auto state = std::make_shared<AppState>();
    state->workspace = workspace_;
    state->pairing = controller_;
    app_.states().manage<AppState>(std::move(state));
  }

  void TearDown() override {
    // Pairing is stopped before the base takes down the fixture the controller works on.
    if (controller_) controller_->stop_pairing();
    ApplyFixture::TearDown();
  }

  // Returns the whole envelope as text, for success and failure alike. Only the invocation is
  // moved into the dispatcher; the reply is read from the part that stays behind.
  std::string call(std::string name, std::string args = "{}") {
    auto invocation = app::test_support::catch_json(std::move(name), std::move(args));
    dispatch_command_entry(app_, std::move(invocation.invocation));
    return app::test_support::envelope_of(invocation.reply);
  }

  // The success value of the call, parsed; a failure fails the test.
  JsonValue value_of(std::string name, std::string args = "{}") {
    // The envelope is kept as text so that the failure messages can show it whole.
    const std::string envelope = call(name, args);
    auto parsed = pairing::parse_json(envelope, {});
    EXPECT_TRUE(parsed.has_value()) << envelope;
    const auto* object = parsed ? parsed->as_object() : nullptr;
    const JsonValue* value = object ? object->find("value") : nullptr;
    EXPECT_TRUE(value != nullptr) << name << " " << args << " answered " << envelope;
    // Returned by value, because `value` points into `parsed`, which ends with this function.
    return value ? *value : JsonValue();
  }

  // The pick must be queued before the command runs, since choose_folder asks the fake application
  // for it at once. Answers the folder's id, or an empty string when the reply holds none.
  std::string choose(const std::filesystem::path& folder) {
    app_.picks.push_back(FolderPick{FolderPickKind::Chosen, folder});
    return text_of(value_of("choose_folder"), "id");
  }

  // Must run before folder_args or any arguments built from folder_id_, which it sets from the
  // reply.
  void choose_photos() { folder_id_ = choose(root_); }

  std::string folder_args() const { return R"({"folderId":")" + folder_id_ + R"("})"; }

  // Runs `sql` on the pairing database through a connection of its own: the store's later
  // statements then fail as on a failing disk.
  void break_pairing_store(const std::string& sql) {
    // This is the data folder SetUp opened the controller on. A failed assertion leaves only this
    // helper; the calling test goes on.
    auto db = platform::Database::open((temp_ / "data" / pairing::kPairingDatabaseFileName).string(),
                                       platform::OpenMode::ReadWriteExisting);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec(sql).has_value()) << sql;
  }

  // Supplies the scripted folder picks, records the picker's titles and holds the application
  // state.
  app::test_support::FakeApp app_;
  // The same controller the commands reach through the state, kept so that tests can use its store
  // directly.
  std::shared_ptr<pairing::PairingController> controller_;
};

TEST_F(CommandsTest, ChooseFolderAnswersCancelNotLocalAndTheChosenFolder) {
  EXPECT_EQ(call("choose_folder"), ok("null"));  // nothing scripted: the person cancels
  app_.picks.push_back(FolderPick{FolderPickKind::NotLocal, {}});
  EXPECT_EQ(call("choose_folder"), failure("Choose a folder on this computer."));
  // Neither the cancelled pick nor the refused one has opened a folder.
  EXPECT_EQ(call("list_folders"), ok("[]"));

  choose_photos();
  ASSERT_EQ(folder_id_.size(), 32u);
  EXPECT_EQ(app_.pick_titles.back(), "Choose a photo folder");
  const std::string listed = call("list_folders");
  // ok() closes the envelope with a brace that would not match here, so the expected text is cut
  // to 60 characters: 19 for the envelope's start, 8 up to the id, 32 for the id and 1 for its
  // closing quote.
  EXPECT_TRUE(
      listed.starts_with(ok(R"([{"id":")" + folder_id_ + R"(","name":"Photos","images":[{"id":")").substr(0, 60)))
      << listed;
  // The last image is c.jpg; the brackets after it close the folder, the list and the envelope.
  EXPECT_TRUE(listed.ends_with(R"(","filename":"c.jpg"}],"skipped":0,"truncated":false,"keptAside":0}]})")) << listed;
  // Choosing it again answers its current view, the same as its element of the list.
  app_.picks.push_back(FolderPick{FolderPickKind::Chosen, root_});
  const std::string again = call("choose_folder");
  const std::string prefix = R"({"ok":true,"value":)";
  ASSERT_TRUE(again.starts_with(prefix)) << again;
  // Takes the bare folder object out of the reply by dropping the prefix and the final brace, then
  // wraps it as a list of one. Equality with the earlier list also shows that the second choice
  // added no folder.
  EXPECT_EQ(prefix + "[" + again.substr(prefix.size(), again.size() - prefix.size() - 1) + "]}", listed);
}

TEST_F(CommandsTest, FolderCommandsOverTheChosenFolder) {
  choose_photos();
  EXPECT_EQ(call("disk_access_blocked", folder_args()), ok("false"));
  EXPECT_EQ(call("list_subfolders", folder_args()), ok("[]"));
  // The blanks around the name are trimmed, and the reply is the list of subfolders after the
  // creation.
  EXPECT_EQ(call("create_subfolder", R"({"folderId":")" + folder_id_ + R"(","name":"  Keepers "})"),
            ok(R"(["Keepers"])"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "Keepers"));
  EXPECT_EQ(call("create_subfolder", R"({"folderId":")" + folder_id_ + R"(","name":"Keepers"})"),
            failure("already_exists"));
  // A name with a separator is refused, so a subfolder cannot be made deeper than one level.
  EXPECT_EQ(call("create_subfolder", R"({"folderId":")" + folder_id_ + R"(","name":"a/b"})"), failure("invalid_name"));
  // The name is acceptable here, so the unknown folder is the only cause of the failure.
  EXPECT_EQ(call("create_subfolder", R"({"folderId":"nope","name":"Fine"})"), failure("unknown_folder"));
  EXPECT_EQ(call("list_subfolders", R"({"folderId":"nope"})"), failure("unknown_folder"));

  // The photo is removed behind the program's back; the rescan must notice it and keep the
  // folder's id.
  std::filesystem::remove(root_ / "b.jpg");
  JsonValue rescanned = value_of("rescan_folder", folder_args());
  EXPECT_EQ(text_of(rescanned, "id"), folder_id_);
  ASSERT_TRUE(member(rescanned, "images").as_array());
  EXPECT_EQ(member(rescanned, "images").as_array()->size(), 2u);
  EXPECT_EQ(call("rescan_folder", R"({"folderId":"nope"})"),
            failure("Folder access is unavailable. Choose the folder again."));

  EXPECT_EQ(call("revoke_folder", folder_args()), ok("null"));
  EXPECT_EQ(call("list_folders"), ok("[]"));
  // Revoking a folder that is already closed succeeds again, so a repeated click is no error.
  EXPECT_EQ(call("revoke_folder", folder_args()), ok("null"));
  // folder_id_ still holds the revoked id, which makes it a folder that was once open.
  EXPECT_EQ(call("disk_access_blocked", folder_args()), failure("That folder is no longer open."));
}

// A count of kept decisions that cannot be read fails the replies that show it, so that the page
// never takes it for none kept.
TEST_F(CommandsTest, KeptDecisionsThatCannotBeCountedFailTheRepliesThatShowThem) {
  choose_photos();
  // Both commands must succeed first, so that the failures below can be put down to the renamed
  // table.
  ASSERT_TRUE(call("list_folders").starts_with(R"({"ok":true,)"));
  ASSERT_TRUE(call("session_overview", folder_args()).starts_with(R"({"ok":true,)"));
  // Renaming the table makes the count's query fail. list_folders counts per folder while it
  // writes the list, so one failed count fails the whole reply.
  exec_on(workspace_->folder_memory, "ALTER TABLE kept_aside RENAME TO kept_aside_gone");
  for (const char* command : {"list_folders", "session_overview"}) {
    const std::string reply = call(command, folder_args());
    EXPECT_TRUE(reply.starts_with(R"({"ok":false,)")) << command << " answered " << reply;
  }
}

TEST_F(CommandsTest, PreviewsAreJpegDataUrlsOfTheirOwnSize) {
  choose_photos();
  // The text stops after the "detail" key; the loop adds the value and the closing brace.
  const std::string args =
      R"({"folderId":")" + folder_id_ + R"(","imageId":")" + image_id_of("a.jpg") + R"(","detail":)";
  // Without detail the photo is scaled by 0.6, from 640 by 480 to 384 by 288, which keeps its 4:3
  // shape; with detail it keeps its full size.
  for (const auto& [detail, width, height] : {std::tuple{"false", 384, 288}, std::tuple{"true", 640, 480}}) {
    SCOPED_TRACE(detail);
    JsonValue preview = value_of("image_preview", args + detail + "}");
    const std::string url = text_of(preview, "dataUrl");
    // "/9j/" is base64 for the bytes FF D8 FF, with which a JPEG begins, so the data is checked as
    // well as its label.
    EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,/9j/"));
    // Padded base64 comes in groups of four characters, counted after the prefix.
    EXPECT_EQ((url.size() - kJpegDataUrlPrefix.size()) % 4, 0u);
    EXPECT_EQ(integer_of(preview, "width"), width);
    EXPECT_EQ(integer_of(preview, "height"), height);
  }
  EXPECT_EQ(call("image_preview", R"({"folderId":"nope","imageId":"x","detail":false})"),
            failure("Folder access is unavailable. Choose the folder again."));
}

TEST_F(CommandsTest, ReviewConfirmHistoryUndoAndReconcile) {
  choose_photos();
  EXPECT_EQ(call("session_overview", folder_args()),
            ok(R"({"sessionId":"session-)" + folder_id_ + R"(","folderId":")" + folder_id_ +
               R"(","folderName":"Photos","revision":1,"imageCount":3,"state":"inPlace","keptAside":0,"destinations":[],"pending":[]})"));
  // The revision is the current one, so the refusal comes from the empty batch and not from a
  // stale view.
  EXPECT_EQ(call("confirm_pending_batch", R"({"folderId":")" + folder_id_ + R"(","expectedRevision":1})"),
            failure("There are no pending changes to apply."));
  EXPECT_EQ(call("list_operations"), ok("[]"));

  // One photo to delete, one to skip and one whose deletion is taken back below, so that just
  // a.jpg is left to change.
  review({decision_for("a.jpg", pairing::DecisionAction::Delete), decision_for("b.jpg", pairing::DecisionAction::Skip),
          decision_for("c.jpg", pairing::DecisionAction::Delete)});
  // Kept from before the discard, to play the part of a page that has not seen it.
  const uint64_t revision = session().revision;
  EXPECT_EQ(call("discard_pending_decision",
                 R"({"folderId":")" + folder_id_ + R"(","imageId":")" + image_id_of("c.jpg") + R"("})"),
            ok("null"));
  // Discarding a decision counts as a change of the session, which is what makes the older
  // revision stale.
  EXPECT_EQ(session().revision, revision + 1);
  // The batch must match what the person reviewed, so the old revision is refused and nothing is
  // applied.
  EXPECT_EQ(call("confirm_pending_batch",
                 R"({"folderId":")" + folder_id_ + R"(","expectedRevision":)" + std::to_string(revision) + "}"),
            failure("The pending changes were updated since you reviewed them. Review them again."));

  JsonValue items = value_of("confirm_pending_batch", R"({"folderId":")" + folder_id_ + R"(","expectedRevision":)" +
                                                          std::to_string(revision + 1) + "}");
  ASSERT_TRUE(items.as_array());
  // The skipped b.jpg and the discarded c.jpg give no item.
  ASSERT_EQ(items.as_array()->size(), 1u);
  const JsonValue& item = (*items.as_array())[0];
  EXPECT_TRUE(text_of(item, "operationId").starts_with("desktop-"));
  EXPECT_EQ(text_of(item, "filename"), "a.jpg");
  EXPECT_EQ(text_of(item, "status"), "applied");
  EXPECT_TRUE(member(item, "code").is_null());
  EXPECT_EQ(text_of(item, "message"), "Done. This change can be undone from Safety & Undo.");
  EXPECT_FALSE(std::filesystem::exists(root_ / "a.jpg"));

  JsonValue history = value_of("list_operations");
  ASSERT_TRUE(history.as_array());
  ASSERT_EQ(history.as_array()->size(), 1u);
  const JsonValue& entry = (*history.as_array())[0];
  // The journal's id is a different one from the item's operationId, and undo and reconcile accept
  // only the journal's.
  const std::string journal_id = text_of(entry, "id");
  EXPECT_EQ(text_of(entry, "kind"), "trash");
  EXPECT_EQ(text_of(entry, "origin"), "desktop");
  EXPECT_EQ(text_of(entry, "state"), "applied");
  EXPECT_EQ(flag_of(entry, "canUndo"), true);

  const std::string by_id = R"({"operationId":")" + journal_id + R"("})";
  // A finished change has nothing to reconcile. That is a successful reply with a status, not a
  // failure.
  EXPECT_EQ(call("reconcile_operation", by_id),
            ok(R"({"status":"not_in_flight","message":"This change is not interrupted."})"));
  EXPECT_EQ(call("undo_operation", by_id),
            ok(R"({"status":"undone","message":"Undone. The photo is back where it was."})"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "a.jpg"));
  // A second undo is also answered as a success, with its own status, and does not touch the photo
  // again.
  EXPECT_EQ(call("undo_operation", by_id), ok(R"({"status":"already_undone","message":"This was already undone."})"));
  // The batch item's operationId is well formed but is no journal id, so both commands must refuse
  // it.
  const std::string unknown = R"({"operationId":")" + text_of(item, "operationId") + R"("})";
  EXPECT_EQ(call("undo_operation", unknown), failure("Unknown operation."));
  EXPECT_EQ(call("reconcile_operation", unknown), failure("Unknown operation."));
}

TEST(UndoRequestIdTest, EveryRequestIsNew) {
  const std::string first = new_undo_request_id(), second = new_undo_request_id();
  EXPECT_TRUE(first.starts_with("desktop-undo-"));
  // The prefix has 13 characters and a UUID in text form 36.
  EXPECT_EQ(first.size(), 13u + 36u);
  // The version digit follows 8 digits, a hyphen, 4 digits and a hyphen, so it stands at index 14
  // of the UUID.
  EXPECT_EQ(first[13 + 14], '4');
  EXPECT_NE(first, second);
}

TEST(InvitationLifetimeTest, AbsentIsTheDefaultAndTheRestIsClamped) {
  // Each bound is tried with its neighbours. The -5 would become huge if it were made unsigned
  // before the clamp, and the last value would turn negative if cut to a signed 32-bit number,
  // ending at 30 instead of 900.
  const std::tuple<std::optional<int64_t>, uint64_t> cases[] = {
      {std::nullopt, 300},      {0, 30}, {-5, 30}, {29, 30}, {30, 30}, {31, 31}, {899, 899}, {900, 900}, {901, 900},
      {1'000'000'000'000, 900},
  };
  for (const auto& [requested, expected] : cases) EXPECT_EQ(invitation_lifetime_secs(requested), expected);
}

TEST_F(CommandsTest, PairingOnInvitationAndOff) {
  // Pairing is off as well at this point; the missing folder is reported first.
  EXPECT_EQ(call("create_pairing_invitation"),
            failure("Choose a photo folder first. A phone can only be paired to folders you have opened."));
  choose_photos();
  EXPECT_EQ(call("create_pairing_invitation"), failure("Turn pairing on first."));
  // Pairing is still off, yet the reply is about the argument: arguments are read before the state
  // is checked.
  EXPECT_EQ(call("create_pairing_invitation", R"({"ttlSecs":12.5})"),
            failure("invalid args `ttlSecs` for command `create_pairing_invitation`: invalid type: floating point "
                    "`12.5`, expected i64"));

  JsonValue off = value_of("pairing_service_status");
  EXPECT_EQ(flag_of(off, "running"), false);
  // The fingerprint is known even while pairing is off.
  EXPECT_EQ(text_of(off, "fingerprint").size(), 64u);

  JsonValue on = value_of("start_pairing_service", R"({"bindHost":"127.0.0.1"})");
  EXPECT_EQ(flag_of(on, "running"), true);
  EXPECT_EQ(text_of(on, "bindAddress"), "127.0.0.1");
  EXPECT_EQ(flag_of(on, "loopbackOnly"), true);
  // The test asks for no port, so it takes the one from the reply and expects it in the endpoint
  // below.
  const int64_t port = integer_of(on, "port");
  // Even the same address is refused while pairing runs; the running service is left as it is.
  EXPECT_EQ(call("start_pairing_service", R"({"bindHost":"127.0.0.1"})"),
            failure("Pairing is already on. Stop it before changing the address."));

  // A null lifetime counts as absent, so the default of 300 s applies, as the expiry below
  // confirms.
  JsonValue invitation = value_of("create_pairing_invitation", R"({"ttlSecs":null})");
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(text_of(invitation, "endpoint"), endpoint);
  EXPECT_EQ(text_of(invitation, "fingerprint"), text_of(on, "fingerprint"));
  EXPECT_EQ(flag_of(invitation, "loopbackOnly"), true);
  const auto& shared = *member(invitation, "folders").as_array();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(text_of(shared[0], "id"), folder_id_);
  EXPECT_EQ(text_of(shared[0], "name"), "Photos");
  const int64_t expires = integer_of(invitation, "expiresAtUnix");
  // The 5 s of tolerance cover the time between the creation and this reading of the clock.
  EXPECT_NEAR(static_cast<double>(expires - std::time(nullptr)), 300.0, 5.0);

  // The QR text: its keys in the order the phone reads them, and the same values as the reply.
  const std::string qr = text_of(invitation, "payloadJson");
  EXPECT_TRUE(qr.starts_with(R"({"version":2,"desktopId":")")) << qr;
  auto payload = pairing::parse_json(qr, {});
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(text_of(*payload, "endpoint"), endpoint);
  EXPECT_EQ(text_of(*payload, "certificateFingerprint"), text_of(invitation, "fingerprint"));
  EXPECT_EQ(text_of(*payload, "expiresAt"), text_of(invitation, "expiresAt"));
  EXPECT_EQ(text_of(*payload, "pairingToken").size(), 43u);
  const std::string order[] = {"version",      "desktopId", "endpoint", "certificateFingerprint",
                               "pairingToken", "expiresAt"};
  // Each search starts where the previous key was found, so a key standing before its predecessor
  // is not found and fails the test.
  size_t at = 0;
  for (const auto& key : order) {
    const size_t found = qr.find("\"" + key + "\":", at);
    EXPECT_NE(found, std::string::npos) << key;
    at = found;
  }

  // Eight open invitations are the store's limit.
  for (int i = 0; i < 7; ++i) (void)value_of("create_pairing_invitation", R"({"ttlSecs":30})");
  // The invitation above and the seven from the loop make eight, so this is the ninth. The calls
  // refused earlier created none and do not count.
  EXPECT_EQ(call("create_pairing_invitation"),
            failure("An invitation could not be created. Wait for earlier ones to expire."));

  JsonValue stopped = value_of("stop_pairing_service");
  EXPECT_EQ(flag_of(stopped, "running"), false);
  EXPECT_TRUE(member(stopped, "port").is_null());
  // Stopping again is no error and gives the same status.
  EXPECT_EQ(flag_of(value_of("stop_pairing_service"), "running"), false);
  // The store is still at its limit, but the check that pairing is on comes first.
  EXPECT_EQ(call("create_pairing_invitation"), failure("Turn pairing on first."));
}

TEST_F(CommandsTest, PairedDevicesListAndRevoke) {
  choose_photos();
  EXPECT_EQ(call("list_paired_devices"), ok("[]"));
  // An unknown phone is answered with false, not with a failure sentence.
  EXPECT_EQ(call("revoke_paired_device", R"({"deviceId":"nobody"})"), ok("false"));

  // A phone paired through an invitation that shares the folder and one that is gone.
  auto invitation = controller_->store()->create_invitation(300, {folder_id_, std::string(32, '0')});
  ASSERT_TRUE(invitation.has_value());
  // Redeemed straight from the store, so no service has to run and no phone has to connect.
  auto device = controller_->store()->redeem_invitation(invitation->token.view(), "Pixel", 86400);
  // The outer result tells whether the store worked, the inner one whether the token gave a
  // device.
  ASSERT_TRUE(device.has_value() && device->has_value());
  const std::string device_id = (*device)->device_id;

  JsonValue devices = value_of("list_paired_devices");
  ASSERT_TRUE(devices.as_array());
  ASSERT_EQ(devices.as_array()->size(), 1u);
  const JsonValue& view = (*devices.as_array())[0];
  EXPECT_EQ(text_of(view, "deviceId"), device_id);
  EXPECT_EQ(text_of(view, "name"), "Pixel");
  EXPECT_TRUE(member(view, "revokedAt").is_null());
  const auto& folders = *member(view, "folders").as_array();
  ASSERT_EQ(folders.size(), 2u);
  // The folder that is gone is still listed, under a substitute name, and comes first although the
  // invitation named it second.
  EXPECT_EQ(*folders[0].as_string(), "A folder that is no longer open");
  EXPECT_EQ(*folders[1].as_string(), "Photos");

  // A folder chosen while the phone is paired is shared with it.
  ASSERT_FALSE(choose(make_folder("More")).empty());
  JsonValue shared = value_of("list_paired_devices");
  // The two folders of the invitation and the one just chosen.
  EXPECT_EQ(member((*shared.as_array())[0], "folders").as_array()->size(), 3u);

  EXPECT_EQ(call("revoke_paired_device", R"({"deviceId":")" + device_id + R"("})"), ok("true"));
  // Only the first revocation changes anything, so the repeat answers false.
  EXPECT_EQ(call("revoke_paired_device", R"({"deviceId":")" + device_id + R"("})"), ok("false"));
  JsonValue after = value_of("list_paired_devices");
  // A revoked phone stays in the list, marked with the time.
  EXPECT_FALSE(member((*after.as_array())[0], "revokedAt").is_null());
}

// Only the store's limit of open invitations is worth waiting out; a store that cannot write (a
// full disk) says so, and creation works again once it can.
TEST_F(CommandsTest, AnInvitationTheStoreCannotWriteIsNotTakenForTheLimit) {
  choose_photos();
  ASSERT_EQ(flag_of(value_of("start_pairing_service", R"({"bindHost":"127.0.0.1"})"), "running"), true);
  // The trigger makes inserts of invitations fail while the table can still be read, so the store
  // is broken only for writing.
  break_pairing_store(
      "CREATE TRIGGER disk_full BEFORE INSERT ON invitations_v1 BEGIN SELECT RAISE(FAIL,'database or disk is full'); "
      "END;");
  EXPECT_EQ(call("create_pairing_invitation"), failure("The paired-device list could not be written."));
  break_pairing_store("DROP TRIGGER disk_full");
  // The first 12 characters are enough to show that an invitation was built again.
  EXPECT_EQ(text_of(value_of("create_pairing_invitation"), "payloadJson").substr(0, 12), R"({"version":2)");
}

TEST_F(CommandsTest, PairingStoreFailuresAnswerTheirSentences) {
  choose_photos();
  // Creating and redeeming through the store needs no running service. A phone must be paired
  // before the triggers are set, because the grant below inserts a row only for a paired phone.
  auto invitation = controller_->store()->create_invitation(300, {folder_id_});
  ASSERT_TRUE(invitation.has_value());
  auto device = controller_->store()->redeem_invitation(invitation->token.view(), "Pixel", 86400);
  ASSERT_TRUE(device.has_value() && device->has_value());
  const std::string device_args = R"({"deviceId":")" + (*device)->device_id + R"("})";
  // The first trigger blocks sharing a folder with a phone, the second blocks marking a phone as
  // revoked.
  break_pairing_store(
      "CREATE TRIGGER no_share BEFORE INSERT ON device_sources_v1 BEGIN SELECT RAISE(FAIL,'disk'); END;"
      "CREATE TRIGGER no_revoke BEFORE UPDATE ON devices_v1 BEGIN SELECT RAISE(FAIL,'disk'); END;");

  // A folder that cannot be shared with the paired phone is still open and granted.
  app_.picks.push_back(FolderPick{FolderPickKind::Chosen, make_folder("More")});
  EXPECT_EQ(call("choose_folder"), failure("The folder could not be shared with your phone."));
  // The folder was granted before the sharing failed, so the list holds it beside the first one.
  const JsonValue folders = value_of("list_folders");
  ASSERT_TRUE(folders.as_array());
  EXPECT_EQ(folders.as_array()->size(), 2u);

  EXPECT_EQ(call("revoke_paired_device", device_args), failure("The device could not be revoked."));
  // Left until last: without this table the phones' folders cannot be read at all.
  break_pairing_store("ALTER TABLE device_sources_v1 RENAME TO device_sources_gone");
  EXPECT_EQ(call("list_paired_devices"), failure("The paired-device list could not be read."));
}

}  // namespace
}  // namespace brisvale::app
