// The whole program as a phone meets it: the desktop half (phone_test_server) runs as a child
// process over a real workspace in a temporary data folder with real photos and a real video;
// the phone half is curl and openssl. The test reads the invitation, takes the service's
// certificate and pins it by the invitation's fingerprint, pairs, drives every control kind and
// checks the disk after the batch is applied and after one change is undone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/test_support/temp_folder.h"
#include "desktop/poster/ffmpeg_location.h"
#include "desktop/test_support/image_fixtures.h"
#include "desktop/test_support/media_fixtures.h"
#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/records.h"
#include "pairing/test_support/command_output.h"
#include "support/phone_client.h"

namespace brisvale {
namespace {

namespace fs = std::filesystem;
namespace fx = desktop::test_support;
using pairing::test_support::command_output;
using namespace whole_program;

// The desktop half as a child: standard input and output are pipes; closing our end of its input
// tells it to stop.
class ServerProcess {
 public:
  // All strings are prepared before the fork, so the child runs nothing but dup2, execv and _exit.
  // The pipe ends carry O_CLOEXEC and vanish at execv, while the dup2 copies on standard input and
  // output do not have that flag and survive. If the child kept a write end of its own input, it
  // would not see end of file when the parent closes its end, and stop would run into its limit.
  ServerProcess(const std::string& program, const std::vector<std::string>& args) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The pointers refer to the strings inside argv_text, so that vector must not change until
    // execv has run. execv needs the closing null pointer.
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    // The child gets 0 from fork. If execv fails it leaves with 127 through _exit, which skips the
    // exit handlers and stream buffers copied from the test process. The parent then closes the
    // child's two ends; without closing output[1], read_line would wait forever on a child that
    // died without printing.
    if (pid_ == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::dup2(output[1], STDOUT_FILENO);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    stdout_ = output[0];
  }
  // The object owns a process and two descriptors; a copy would kill and close them a second time.
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // Ends a child that stop did not reap, whether stop was not called or ran out of time, and waits
  // for it so that no zombie remains. The check on pid_ matters because kill with -1 would signal
  // every process the user may signal.
  ~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  // The first line of its output, without the line feed.
  std::string read_line() {
    // Reading one byte at a time takes nothing beyond the line feed out of the pipe. The call
    // blocks without a time limit until a line feed, end of file or an error, so a child that
    // exits before printing gives an empty string.
    std::string line;
    char c = 0;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // Closes its input and waits at most `limit` for it to end: its exit code, or none.
  std::optional<int> stop(std::chrono::seconds limit) {
    ::close(stdin_);
    // Keeps the destructor from closing the same number again, which by then could belong to
    // another descriptor.
    stdin_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child still runs, so the loop polls about every
      // 20 ms until the deadline. Once the child is reaped its pid may be reused, and reaped_
      // stops the destructor from signalling it.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // A child ended by a signal has no exit code and gives none, just as a timeout does, so a
        // comparison with 0 fails in both cases.
        return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // reaped_ is still false here, which leaves it to the destructor to kill the child.
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  // -1 means that no descriptor is held, which is the state after a failed pipe2 and, for the
  // input, after stop.
  int stdin_ = -1;
  int stdout_ = -1;
};

// Turns encoded image bytes into a string so that they can be written and compared with what
// read_file_bytes returns.
std::string bytes_of(const fx::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives each test its own folder, server process and phone. A test calls pair first, then
// open_session or its own listing, because on_session, decision and batch_members build on
// session_id_, folder_id_ and images_, which are empty until then.
class PhoneSessionTest : public ::testing::Test {
 protected:
  // The order matters: the child inherits XDG_DATA_HOME when it is forked, which puts its Trash
  // inside the temporary folder, and the photos, the clip and Sorted exist before the server opens
  // the folder. A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temp_ / "xdg").c_str(), 1);
    fs::create_directories(temp_ / "xdg");
    photos_ = temp_ / "Photos";
    fs::create_directories(photos_ / "Sorted");
    // The three pictures have different dimensions and therefore different bytes, so later checks
    // can tell from the content alone which photo a file is.
    originals_ = {{"a.jpg", bytes_of(fx::encode_jpeg(fx::quadrants(64, 48)))},
                  {"b.jpg", bytes_of(fx::encode_jpeg(fx::quadrants(48, 64)))},
                  {"c.jpg", bytes_of(fx::encode_jpeg(fx::quadrants(32, 32)))}};
    for (const auto& [name, bytes] : originals_) app::test_support::write_file_bytes(photos_ / name, bytes);
    const auto ffmpeg = desktop::find_ffmpeg();
    ASSERT_TRUE(ffmpeg.has_value()) << "the whole-program test needs ffmpeg";
    ASSERT_TRUE(desktop::test_support::make_test_clip(*ffmpeg, photos_ / "clip.mp4", "25", 5.0));

    server_ = std::make_unique<ServerProcess>(PHONE_TEST_SERVER,
                                              std::vector<std::string>{(temp_ / "data").string(), photos_.string()});
    // Waits until the server has printed its invitation. It does that after its service is
    // running, so the port can be used straight away.
    const auto invitation = parse_object(server_->read_line());
    ASSERT_TRUE(invitation.has_value()) << "no invitation on the server's output";
    invitation_ = *invitation;
    const std::string endpoint = text_of(invitation_, "endpoint");
    ASSERT_TRUE(endpoint.starts_with("https://127.0.0.1:")) << endpoint;
    port_ = endpoint.substr(std::string("https://127.0.0.1:").size());
    pin_certificate();
  }

  // server_ is null when SetUp failed before starting it. Otherwise stop closes the server's
  // input, which ends its wait, and the server then stops pairing and returns 0.
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->stop(std::chrono::seconds(60)), 0) << "the server did not stop cleanly";
    }
  }

  // Pins the service's certificate by the invitation's fingerprint.
  void pin_certificate() {
    // Needs port_, so it runs after the invitation has been parsed. If the fingerprints differ,
    // the fatal failure leaves pinned_ empty and the test body does not run.
    phone_ = std::make_unique<PhoneClient>(temp_.path(), port_);
    ASSERT_EQ(phone_->take_certificate(), text_of(invitation_, "certificateFingerprint"));
    pinned_ = phone_->pinned();
  }

  std::string url(const std::string& path) const { return phone_->url(path); }
  Answer get(const std::string& path, const std::string& headers = "", const fs::path& save = {}) {
    return phone_->get(path, headers, save);
  }
  // The members come by value, so a caller can send the same named object several times, as the
  // batch and undo requests below do.
  Answer control(const std::string& type, JsonObject members) { return phone_->control(type, std::move(members)); }

  // list_sessions and a first page: the session and its images by name.
  void open_session() {
    // Requires a paired phone. A failed ASSERT here returns from this helper alone; the calling
    // test goes on.
    const JsonObject sessions = ok(control("list_sessions", {}), "sessions");
    ASSERT_EQ(array_of(sessions, "sessions").size(), 1u);
    session_id_ = text_of(object_at(array_of(sessions, "sessions"), 0), "sessionId");
    // "session-abc" gives "abc", the folder id that image and source references carry.
    folder_id_ = session_id_.substr(std::string("session-").size());
    JsonObject page_request = on_session();
    // A null cursor asks for the first page, and a limit of 50 is well above the four files, so
    // one page holds them all.
    page_request.put("cursor", nullptr);
    page_request.put("limit", JsonValue::u64(50));
    const JsonObject page = ok(control("list_images", page_request), "images");
    for (const JsonValue& image : array_of(page, "images")) {
      const JsonObject& listed = *image.as_object();
      images_[text_of(listed, "filename")] = {text_of(*listed.find("image")->as_object(), "id"),
                                              text_of(listed, "revision")};
    }
    // Three photos and the clip; the Sorted folder is not counted as an image.
    ASSERT_EQ(images_.size(), 4u);
  }

  void pair() {
    const Answer answer = phone_->pair(text_of(invitation_, "pairingToken"), "Test phone");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The fixture keeps its own copy because ffprobe makes requests outside phone_ and needs the
    // credential in a header.
    credential_ = phone_->credential();
    ASSERT_FALSE(credential_.empty());
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a wrong status
  // or type the caller still gets the parsed object, and a body that is not JSON gives an empty
  // one, so the test carries on after the recorded failure.
  JsonObject ok(const Answer& answer, const std::string& type) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto json = answer.json();
    EXPECT_TRUE(json.has_value()) << answer.body;
    if (!json) return {};
    EXPECT_EQ(text_of(*json, "type"), type) << answer.body;
    return *json;
  }

  JsonObject on_session(JsonObject members = {}) {
    members.put("sessionId", session_id_);
    return members;
  }

  // Copies the image id and revision from images_ as they are at this moment, so a decision keeps
  // naming the photo as it was last listed. A name that was not listed makes at throw.
  pairing::PendingDecision decision(const std::string& name, pairing::DecisionAction action,
                                    std::optional<std::string> destination = std::nullopt) {
    pairing::PendingDecision d;
    d.image = {{pairing::SourceKind::Computer, folder_id_}, images_.at(name).first};
    d.revision = 1;
    d.expected_image_revision = images_.at(name).second;
    d.action = action;
    // A Keep with a destination is how a move is expressed; without one the field stays unset.
    if (destination) d.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, *destination};
    return d;
  }

  // Builds {"batch": {..., "operations": [{"id", "decision"}, ...]}}. The operations come as a
  // vector and keep their order, which the tests rely on when they read result 0 as the first
  // operation. A batch is refused when expected_revision is behind the session's revision.
  JsonObject batch_members(const std::string& id, uint64_t expected_revision,
                           const std::vector<std::pair<std::string, pairing::PendingDecision>>& operations) {
    JsonObject batch;
    batch.put("id", id);
    batch.put("sessionId", session_id_);
    batch.put("source", pairing::source_ref_to_json({pairing::SourceKind::Computer, folder_id_}));
    batch.put("expectedSessionRevision", JsonValue::u64(expected_revision));
    // A fixed time, so equal arguments give an equal batch.
    batch.put("confirmedAt", "2026-01-01T00:00:00Z");
    JsonArray list;
    for (const auto& [operation_id, d] : operations) {
      JsonObject operation;
      operation.put("id", operation_id);
      operation.put("decision", pairing::pending_decision_to_json(d));
      list.emplace_back(std::move(operation));
    }
    batch.put("operations", std::move(list));
    JsonObject members;
    members.put("batch", std::move(batch));
    return members;
  }

  // Every file below the photo folder and the home Trash, as place -> bytes.
  std::map<std::string, std::string> files_on_disk() const {
    // Keys are relative to the temporary folder, such as "Photos/Sorted/b.jpg" or
    // "xdg/Trash/files/...". Comparing two of these maps reveals a file that was added, removed,
    // renamed or changed, but not an empty folder.
    std::map<std::string, std::string> files;
    for (const fs::path& dir : {photos_, temp_ / "xdg" / "Trash"}) {
      // The iterator throws on a folder that does not exist, and Trash may not have been created
      // yet.
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
          files[fs::relative(entry.path(), temp_.path()).string()] = app::test_support::read_file_bytes(entry.path());
        }
      }
    }
    return files;
  }

  // Declared first and therefore destroyed last, after server_ has ended the child that works
  // inside this folder.
  app::test_support::TempFolder temp_;
  fs::path photos_;
  std::map<std::string, std::string> originals_;
  std::unique_ptr<ServerProcess> server_;
  JsonObject invitation_;
  std::string port_;
  std::string pinned_;
  std::unique_ptr<PhoneClient> phone_;
  std::string credential_;
  std::string session_id_;
  std::string folder_id_;
  std::map<std::string, std::pair<std::string, std::string>> images_;  // name -> (image id, revision)
};

// The session's revision runs through this test: it starts at 1, the three saved decisions bring
// it to 4, and the refused one leaves it there. That is why the decision list and the accepted
// batch both name 4, while the batch naming 3 is stale.
TEST_F(PhoneSessionTest, PairsAndDrivesEveryControlKindAgainstTheRealFolder) {
  pair();

  // Discovery, pages, months, a preview.
  const JsonObject sessions = ok(control("list_sessions", {}), "sessions");
  ASSERT_EQ(array_of(sessions, "sessions").size(), 1u);
  const JsonObject& session = object_at(array_of(sessions, "sessions"), 0);
  EXPECT_EQ(text_of(session, "name"), "Photos");
  session_id_ = text_of(session, "sessionId");
  folder_id_ = session_id_.substr(std::string("session-").size());
  EXPECT_EQ(text_of(object_at(array_of(session, "destinations"), 0), "name"), "Sorted");

  EXPECT_EQ(array_of(ok(control("list_months", on_session()), "months"), "months").size(), 1u);
  JsonObject page_request = on_session();
  page_request.put("cursor", nullptr);
  page_request.put("limit", JsonValue::u64(50));
  const JsonObject page = ok(control("list_images", page_request), "images");
  EXPECT_EQ(number_of(page, "totalCount"), 4u);
  for (const JsonValue& image : array_of(page, "images")) {
    const JsonObject& listed = *image.as_object();
    images_[text_of(listed, "filename")] = {text_of(*listed.find("image")->as_object(), "id"), text_of(listed, "revision")};
    if (text_of(listed, "filename") == "clip.mp4") {
      EXPECT_EQ(text_of(listed, "kind"), "video");
      EXPECT_EQ(*listed.find("playable"), JsonValue::boolean(true));
    }
  }
  ASSERT_EQ(images_.size(), 4u);
  JsonObject preview_request = on_session();
  preview_request.put("image", pairing::image_ref_to_json({{pairing::SourceKind::Computer, folder_id_}, images_["a.jpg"].first}));
  preview_request.put("resolution", "thumbnail");
  ok(control("preview", preview_request), "preview_ready");

  // Decisions.
  JsonObject resume = on_session();
  // 0 lies below the session's first revision, which is 1.
  resume.put("knownRevision", JsonValue::u64(0));
  EXPECT_EQ(number_of(ok(control("resume", resume), "session"), "revision"), 1u);
  const auto delete_a = decision("a.jpg", pairing::DecisionAction::Delete);
  const auto move_b = decision("b.jpg", pairing::DecisionAction::Keep, "Sorted");
  const auto delete_c = decision("c.jpg", pairing::DecisionAction::Delete);
  for (const auto& d : {delete_a, move_b, delete_c}) {
    JsonObject set = on_session();
    set.put("decision", pairing::pending_decision_to_json(d));
    ok(control("set_decision", set), "decision_saved");
  }
  // A changed copy, so delete_a stays as it was for the batch. It differs from the saved decision
  // on a.jpg in its action and in carrying revision 3 where that one was sent with 1.
  pairing::PendingDecision stale_decision = delete_a;
  stale_decision.action = pairing::DecisionAction::Skip;
  stale_decision.revision = 3;
  JsonObject stale_set = on_session();
  stale_set.put("decision", pairing::pending_decision_to_json(stale_decision));
  const Answer stale_answer = control("set_decision", stale_set);
  EXPECT_EQ(stale_answer.status, 409);
  EXPECT_EQ(text_of(*stale_answer.json(), "code"), "stale_revision");
  JsonObject list = on_session();
  // 1 plus the three saved decisions. The refused fourth raises neither the revision nor the count
  // of decisions.
  list.put("expectedRevision", JsonValue::u64(4));
  list.put("cursor", nullptr);
  list.put("limit", JsonValue::u64(10));
  EXPECT_EQ(array_of(ok(control("list_decisions", list), "decisions"), "decisions").size(), 3u);

  // A new subfolder, opened as a session of its own and reset there.
  JsonObject create = on_session();
  create.put("name", "Trips");
  ok(control("create_folder", create), "folder_created");
  EXPECT_TRUE(fs::is_directory(photos_ / "Trips"));
  JsonObject open = on_session();
  open.put("destinationId", "Trips");
  const JsonObject opened = ok(control("open_subfolder", open), "sessions");
  ASSERT_EQ(array_of(opened, "sessions").size(), 1u);
  const std::string trips = text_of(object_at(array_of(opened, "sessions"), 0), "sessionId");
  JsonObject reset;
  reset.put("sessionId", trips);
  // The new session has its own revision, going from 1 to 2 here. The first session stays at 4, as
  // the batch below requires.
  reset.put("expectedRevision", JsonValue::u64(1));
  EXPECT_EQ(number_of(ok(control("reset_session", reset), "session"), "revision"), 2u);

  // The batch: a.jpg to the Trash, b.jpg into Sorted; c.jpg stays pending.
  const JsonObject batch = batch_members("phone-batch-1", 4, {{"op-a", delete_a}, {"op-b", move_b}});
  // Asked before the batch is sent, so the service has no record of this id yet.
  EXPECT_EQ(text_of(ok(control("batch_status", batch), "batch_status"), "state"), "unknown");
  // Names revision 3 while the session is at 4. It has an id of its own, so the refusal cannot be
  // confused with phone-batch-1, and a.jpg must still be in place afterwards.
  const Answer stale_batch = control("apply_batch", batch_members("phone-batch-0", 3, {{"op-0", delete_a}}));
  EXPECT_EQ(stale_batch.status, 409) << stale_batch.body;
  EXPECT_TRUE(fs::exists(photos_ / "a.jpg"));

  const JsonObject applied = ok(control("apply_batch", batch), "batch_result");
  const JsonArray& results = array_of(*applied.find("result")->as_object(), "results");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(text_of(object_at(results, 0), "status"), "applied");
  EXPECT_EQ(text_of(object_at(results, 1), "status"), "applied");
  // Belongs to op-a, the first operation, and is needed for the undo below.
  const std::string undo_token = text_of(object_at(results, 0), "undoToken");

  EXPECT_FALSE(fs::exists(photos_ / "a.jpg"));
  EXPECT_EQ(app::test_support::read_file_bytes(photos_ / "Sorted" / "b.jpg"), originals_["b.jpg"]);
  EXPECT_EQ(app::test_support::read_file_bytes(photos_ / "c.jpg"), originals_["c.jpg"]);
  // Each comparison adds 1 when true. Matching by content finds the photo whatever name it has in
  // the Trash, and a total of 1 rules out a second copy.
  int trashed = 0;
  for (const auto& entry : fs::directory_iterator(temp_ / "xdg" / "Trash" / "files")) {
    trashed += app::test_support::read_file_bytes(entry.path()) == originals_["a.jpg"];
  }
  EXPECT_EQ(trashed, 1);
  // The desktop Trash format pairs each file with a .trashinfo record that starts with "[Trash
  // Info]" and names the original path, so exactly one record must mention a.jpg.
  int records = 0;
  for (const auto& entry : fs::directory_iterator(temp_ / "xdg" / "Trash" / "info")) {
    const std::string record = app::test_support::read_file_bytes(entry.path());
    records += entry.path().extension() == ".trashinfo" && record.starts_with("[Trash Info]") &&
               record.find("a.jpg") != std::string::npos;
  }
  EXPECT_EQ(records, 1);

  const JsonObject status = ok(control("batch_status", batch), "batch_status");
  EXPECT_EQ(text_of(status, "state"), "complete");
  // The status repeats the token from the result, so a phone that lost the reply can still undo.
  EXPECT_EQ(text_of(object_at(array_of(status, "operations"), 0), "undoToken"), undo_token);

  // Sent again after a lost reply: nothing runs twice.
  const auto before_replay = files_on_disk();
  const JsonObject replayed = ok(control("apply_batch", batch), "batch_result");
  EXPECT_EQ(text_of(object_at(array_of(*replayed.find("result")->as_object(), "results"), 0), "status"),
            "already_applied");
  EXPECT_EQ(files_on_disk(), before_replay);

  // Asks by operation id, since a.jpg is now in the Trash and no longer in the folder.
  JsonObject operation_preview = on_session();
  operation_preview.put("operationId", "op-a");
  ok(control("operation_preview", operation_preview), "preview_ready");

  // Undo the Trash move: the photo is back with its bytes.
  JsonObject undo = on_session();
  undo.put("operationId", "op-a");
  undo.put("undoRequestId", "undo-1");
  undo.put("undoToken", undo_token);
  EXPECT_EQ(text_of(ok(control("undo_operation", undo), "undo_result"), "status"), "undone");
  EXPECT_EQ(app::test_support::read_file_bytes(photos_ / "a.jpg"), originals_["a.jpg"]);
  EXPECT_EQ(app::test_support::read_file_bytes(photos_ / "Sorted" / "b.jpg"), originals_["b.jpg"]);
  EXPECT_EQ(text_of(ok(control("undo_operation", undo), "undo_result"), "status"), "already_undone");
  const JsonObject after_undo = ok(control("batch_status", batch), "batch_status");
  EXPECT_EQ(*object_at(array_of(after_undo, "operations"), 0).find("undone"), JsonValue::boolean(true));
}

// Other bytes come under a listed photo's name before the phone decides on it: the decision names
// the photo the phone was shown, so it is refused as stale, nothing is written, and the photo the
// folder now holds is decided on once the phone has listed it again.
TEST_F(PhoneSessionTest, ADecisionOnAPhotoThatIsNoLongerTheOneListedIsRefusedAsStale) {
  pair();
  open_session();
  // Must come before the file is overwritten, because it holds the revision of the photo as
  // listed.
  const auto shown = decision("b.jpg", pairing::DecisionAction::Delete);
  app::test_support::write_file_bytes(photos_ / "b.jpg", originals_["a.jpg"]);
  JsonObject set = on_session();
  set.put("decision", pairing::pending_decision_to_json(shown));
  const Answer refused = control("set_decision", set);
  EXPECT_EQ(refused.status, 409) << refused.body;
  ASSERT_TRUE(refused.json().has_value()) << refused.body;
  EXPECT_EQ(text_of(*refused.json(), "code"), "stale_revision");

  JsonObject list = on_session();
  // The revision is still 1: the refused decision neither raised it nor left an entry.
  list.put("expectedRevision", JsonValue::u64(1));
  list.put("cursor", nullptr);
  list.put("limit", JsonValue::u64(10));
  EXPECT_TRUE(array_of(ok(control("list_decisions", list), "decisions"), "decisions").empty());
  JsonObject resume = on_session();
  resume.put("knownRevision", JsonValue::u64(0));
  EXPECT_EQ(number_of(ok(control("resume", resume), "session"), "revision"), 1u);

  // Emptied so that the count and entries checked by open_session come from the new listing. The
  // decision is then built again to pick up b.jpg's new revision, and saving it takes the session
  // from 1 to 2.
  images_.clear();
  open_session();
  set.put("decision", pairing::pending_decision_to_json(decision("b.jpg", pairing::DecisionAction::Delete)));
  EXPECT_EQ(number_of(ok(control("set_decision", set), "decision_saved"), "revision"), 2u);
}

TEST_F(PhoneSessionTest, GetRoutesServePreviewsMediaAndPlaybackWithThePinnedCertificate) {
  pair();
  open_session();

  JsonObject preview_request = on_session();
  preview_request.put("image",
                      pairing::image_ref_to_json({{pairing::SourceKind::Computer, folder_id_}, images_["a.jpg"].first}));
  preview_request.put("resolution", "thumbnail");
  // The preview has to be requested first; its reply carries the id for the GET route and the
  // length that the downloaded file must have.
  const JsonObject ready = ok(control("preview", preview_request), "preview_ready");
  const fs::path preview_file = temp_ / "preview.jpg";
  EXPECT_EQ(get("/v1/previews/" + text_of(ready, "previewId"), "", preview_file).status, 200);
  const std::string preview = app::test_support::read_file_bytes(preview_file);
  EXPECT_EQ(preview.size(), number_of(ready, "byteLength"));
  // FF D8 is the marker that opens a JPEG file.
  EXPECT_TRUE(preview.starts_with("\xFF\xD8"));

  // Byte ranges of the real video, buffered and streamed.
  const std::string clip = app::test_support::read_file_bytes(photos_ / "clip.mp4");
  const std::string media = "/v1/media/" + session_id_ + "/" + images_["clip.mp4"].first;
  const fs::path part = temp_ / "part.bin";
  // Both ends of a byte range are included, so 0-99 is 100 bytes. The next request runs from byte
  // 100 to the end, and together the two cover the whole clip. Both save to the same file, so the
  // first part is compared before the second request.
  EXPECT_EQ(get(media, "-H 'range: bytes=0-99'", part).status, 206);
  EXPECT_EQ(app::test_support::read_file_bytes(part), clip.substr(0, 100));
  EXPECT_EQ(get(media, "-H 'range: bytes=100-' -H 'x-brisvale-stream: 1'", part).status, 206);
  EXPECT_EQ(app::test_support::read_file_bytes(part), clip.substr(100));

  // HLS: the playlist, then ffprobe reads segment 0 through it and on its own, trusting only the
  // pinned certificate.
  const std::string play = url("/v1/play/" + session_id_ + "/" + images_["clip.mp4"].first);
  const Answer playlist = get("/v1/play/" + session_id_ + "/" + images_["clip.mp4"].first + "/index.m3u8");
  EXPECT_EQ(playlist.status, 200);
  EXPECT_TRUE(playlist.body.starts_with("#EXTM3U\n")) << playlist.body;
  // The segment stands on a line of its own as a relative name, so a player resolves it against
  // the playlist's address, the same place that play + "/0.ts" names.
  EXPECT_NE(playlist.body.find("\n0.ts\n"), std::string::npos);
  // Ends in a space because the address is appended directly. Verification is switched on with the
  // pinned certificate as the authority, and 2>&1 on each call puts ffprobe's errors into the text
  // that a failed check prints.
  const std::string ffprobe = "ffprobe -v error -tls_verify 1 -ca_file " + pinned_ + " -headers 'Authorization: Bearer " +
                              credential_ + "' -show_entries stream=codec_type -of csv=p=0 ";
  const std::string through_playlist = command_output(ffprobe + play + "/index.m3u8 2>&1");
  EXPECT_NE(through_playlist.find("video"), std::string::npos) << through_playlist;
  // Read without the playlist, the segment must carry both sound and picture.
  const std::string segment = command_output(ffprobe + play + "/0.ts 2>&1");
  EXPECT_NE(segment.find("video"), std::string::npos) << segment;
  EXPECT_NE(segment.find("audio"), std::string::npos) << segment;
}

}  // namespace
}  // namespace brisvale
