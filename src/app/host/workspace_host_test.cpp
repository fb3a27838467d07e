/*
 * Drives WorkspaceHost through its phone-facing calls against a real folder of small photos and
 * compares the answers with what is then on disk, in the review session and in the database.
 * Session requests go through ask(), whose reply is a variant; small readers turn it into a
 * message, a text or a refusal that an expectation can name. The host and the checks share one
 * workspace_, so a change made by a request is visible at once. Order counts: a batch copies the
 * session's revision when it is built, so the decisions it names are stored first, and after
 * restart() a new host is made.
 */
#include "app/host/workspace_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/names/approval_payload.h"
#include "app/names/destination_id.h"
#include "app/store/history_store.h"
#include "app/test_support/apply_fixture.h"
#include "app/test_support/cached_preview_mark.h"
#include "platform/random.h"
#include "desktop/playback/hls_playlist.h"
#include "desktop/test_support/image_fixtures.h"
#include "desktop/test_support/media_fixtures.h"
#include "pairing/exec/reply_checks.h"
#include "pairing/protocol/field_checks.h"
#include "pairing/protocol/record_values.h"
#include "pairing/protocol/reply_encoders.h"
#include "pairing/protocol/timestamp.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
namespace fx = desktop::test_support;
namespace body = pairing::body;
using pairing::DecisionAction;
using pairing::HostError;
using pairing::JsonObject;
using pairing::SessionReply;

// The iterator pair copies all the bytes, zeros included; going through a C string would cut an
// encoded image at its first zero byte.
std::string bytes_of(const fx::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The pointer leads into the reply, so the reply has to outlive it. Used on a temporary, as in
// number_of(*message_of(set(decision)), ...), it is good only to the end of that expression. Any
// other kind of reply, or a message that is not an object, gives nullptr, which is why callers
// assert on it before reading fields.
const JsonObject* message_of(const SessionReply& reply) {
  const auto* message = std::get_if<pairing::session_reply::Message>(&reply);
  return message ? message->value.as_object() : nullptr;
}

// A missing key and a value of another type both give the same marker text, so a comparison fails
// with a readable message instead of following a null pointer. The text is copied and outlives the
// reply.
std::string text_of(const JsonObject& object, std::string_view key) {
  const pairing::JsonValue* value = object.find(key);
  return value && value->as_string() ? *value->as_string() : "(not a text)";
}

// A missing or non-numeric field reads as 0. Session revisions start at 1 in these cases, so 0
// cannot be mistaken for a real one.
uint64_t number_of(const JsonObject& object, std::string_view key) {
  const pairing::JsonValue* value = object.find(key);
  return value && value->as_unsigned() ? *value->as_unsigned() : 0;
}

// The result is a reference, so the fallback has to be static: a local empty array would be gone
// on return. Otherwise the reference leads into the object and lives as long as it does. An empty
// result means either an empty list or no list under that key.
const pairing::JsonArray& array_of(const JsonObject& object, std::string_view key) {
  static const pairing::JsonArray kEmpty;
  const pairing::JsonValue* value = object.find(key);
  return value && value->as_array() ? *value->as_array() : kEmpty;
}

bool is_unavailable(const SessionReply& reply) { return std::holds_alternative<pairing::session_reply::Unavailable>(reply); }
bool is_stale(const SessionReply& reply) { return std::holds_alternative<pairing::session_reply::StaleRevision>(reply); }
// nullopt stands for every reply that is not a rejection, so comparing with an expected code fails
// cleanly when the host answered in another way.
std::optional<pairing::ProtocolErrorCode> rejection_of(const SessionReply& reply) {
  const auto* rejected = std::get_if<pairing::session_reply::Rejected>(&reply);
  return rejected ? std::optional(rejected->code) : std::nullopt;
}

// Adds a host and the phone's requests to the apply fixture, which supplies the folder, the
// workspace and the database helpers.
class WorkspaceHostTest : public test_support::ApplyFixture {
 protected:
  // The base set-up runs first because root_ and workspace_ come from it.
  void SetUp() override {
    ApplyFixture::SetUp();
    // The subfolder that Keep decisions name as their destination. It exists before the folder is
    // opened.
    fs::create_directories(root_ / "Sorted");
    // The sizes differ on purpose: a.jpg is 64 wide and b.jpg is 48 wide, so a preview's width
    // alone tells which photo was returned.
    open_photos({{"a.jpg", bytes_of(fx::encode_jpeg(fx::quadrants(64, 48)))},
                 {"b.jpg", bytes_of(fx::encode_jpeg(fx::quadrants(48, 64)))},
                 {"c.png", bytes_of(fx::encode_png(30, 20, 3, 8, {}))}});
    host_ = std::make_unique<WorkspaceHost>(workspace_);
  }

  // Worked out from folder_id_ at each call instead of being stored, so a request names the folder
  // the fixture holds at that moment.
  std::string session_id() const { return review_session_id(folder_id_); }

  // The folder id travels beside the body, which carries the session id; here both come from
  // folder_id_ and so agree. A case about another folder has to call the host directly, as the
  // subfolder case does.
  SessionReply ask(pairing::ClientBody request) { return host_->handle_session_request("device", folder_id_, request); }

  // Hands back the raw reply so that refusals can be examined. Where storing the decision is only
  // preparation, decide() is used.
  SessionReply set(const pairing::PendingDecision& decision) { return ask(body::SetDecision{session_id(), decision}); }

  // Stores the decision through the phone's request and expects it saved.
  void decide(const pairing::PendingDecision& decision) {
    const auto reply = set(decision);
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes
    // on with its next statement.
    ASSERT_NE(message_of(reply), nullptr);
    EXPECT_EQ(text_of(*message_of(reply), "type"), "decision_saved");
  }

  // Builds a batch the host can accept now. The expected revision is read from the session at this
  // call, so the batch is built after its decisions are stored: from revision 1, two stored
  // decisions lead to 3, and a batch built before them would still say 1 and be refused as stale.
  pairing::ApplyBatch batch_of(std::string id, std::vector<pairing::PlannedOperation> operations) {
    pairing::ApplyBatch batch;
    batch.id = std::move(id);
    batch.session_id = session_id();
    batch.source = {pairing::SourceKind::Computer, folder_id_};
    batch.expected_session_revision = session().revision;
    batch.confirmed_at = "2026-01-01T00:00:00Z";
    batch.operations = std::move(operations);
    return batch;
  }

  // Counts the rows in the database, not the decisions in memory, so a case can show that both
  // were changed or that neither was. A failed query gives -1, which no real count can equal.
  int64_t stored_pending_rows() {
    auto db = lock_folder_memory(workspace_->folder_memory);
    EXPECT_TRUE(db.has_value());
    return (**db).query_int("SELECT COUNT(*) FROM pending WHERE folder_id='" + folder_id_ + "'").value_or(-1);
  }

  // The phone's reset of the folder is accepted, and the batch's approval is finished.
  void expect_reset_accepted(const std::string& batch_id) {
    // Read before the request, since the reset has to name the current revision and itself moves
    // it on by one. The revision does not return to 1 with the emptied session.
    const uint64_t revision = session().revision;
    const auto reset = ask(body::ResetSession{session_id(), revision});
    ASSERT_NE(message_of(reset), nullptr);
    EXPECT_EQ(text_of(*message_of(reset), "type"), "session");
    EXPECT_EQ(session(), (ReviewSession{revision + 1, {}}));
    EXPECT_EQ(stored_pending_rows(), 0);
    EXPECT_TRUE((*read_approval(workspace_->history, folder_id_, batch_id))->finished_at.has_value());
  }

  // Held by pointer because cases that restart or reset the workspace drop the host and build
  // another on the new one.
  std::unique_ptr<WorkspaceHost> host_;
};

// A session id resolves only in its exact form: the prefix alone, the bare folder id and a capital
// letter in the prefix are all refused. Discovery offers the open folders that are also in the set
// of allowed ids.
TEST_F(WorkspaceHostTest, SessionsResolveAndAreOfferedOnlyToAllowedDevices) {
  EXPECT_EQ(host_->resolve_session("session-"), std::nullopt);
  EXPECT_EQ(host_->resolve_session(folder_id_), std::nullopt);
  EXPECT_EQ(host_->resolve_session("Session-" + folder_id_), std::nullopt);
  EXPECT_EQ(host_->resolve_session(session_id()), folder_id_);

  // An empty set offers nothing, and an id that belongs to no open folder is passed over without
  // an error.
  EXPECT_EQ(host_->discover_sessions("device", {})->size(), 0u);
  EXPECT_EQ(host_->discover_sessions("device", {"0123456789abcdef0123456789abcdef"})->size(), 0u);
  const auto offered = host_->discover_sessions("device", {folder_id_});
  ASSERT_TRUE(offered.has_value());
  ASSERT_EQ(offered->size(), 1u);
  const pairing::DiscoveredSession& session = offered->front();
  EXPECT_EQ(session.session_id, session_id());
  EXPECT_EQ(session.source, (pairing::SourceRef{pairing::SourceKind::Computer, folder_id_}));
  EXPECT_EQ(session.name, "Photos");
  // For a plain name such as "Sorted", the destination's id and its shown name are the same text.
  EXPECT_EQ(session.destinations,
            (std::vector<pairing::DiscoveredDestination>{{{pairing::DestinationKind::Folder, "Sorted"}, "Sorted"}}));

  // A folder whose name is too long to show whole is offered under its first 128 characters.
  const fs::path long_folder = make_folder(std::string(200, 'n'));
  // Both ids are allowed here, which also shows the order of the offer: by name, not by the order
  // in which the set holds the ids.
  const std::string long_id = test_support::open_folder_in(*workspace_, long_folder);
  const auto both = host_->discover_sessions("device", {folder_id_, long_id});
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ(both->at(1).name, std::string(128, 'n'));  // after "Photos" by name

  // Open, but without a review session in memory: neither resolved nor offered.
  {
    // The inner block frees the sessions mutex before the host is asked again, because the host
    // has to look in this same map.
    auto sessions = workspace_->sessions.lock();
    (**sessions).erase(folder_id_);
  }
  EXPECT_EQ(host_->resolve_session(session_id()), std::nullopt);
  EXPECT_EQ(host_->discover_sessions("device", {folder_id_})->size(), 0u);
}

// A cursor is a position in the folder's listing written as a decimal number, not a count of
// images already sent. The rules for reading it and for the end of the list are checked here along
// with the pile filter.
TEST_F(WorkspaceHostTest, ImagePagesFollowTheCursorRules) {
  // By name this file falls between b.jpg and c.png, so the photo that cannot be read lies inside
  // the first page instead of at its end.
  test_support::write_file_bytes(root_ / "b2-broken.jpg", "not a photo");
  // No more photos are added; the call brings the file just written into the open folder's
  // listing.
  open_photos({});
  const auto page = [&](std::optional<std::string_view> cursor, uint32_t limit,
                        std::optional<std::string_view> pile = std::nullopt) {
    return host_->load_image_page(folder_id_, session_id(), cursor, limit, pile, 0);
  };
  const auto names = [](const pairing::ImagePage& images) {
    std::vector<std::string> out;
    for (const auto& image : images.images) out.push_back(image.filename);
    return out;
  };

  // a.jpg, b.jpg, b2-broken.jpg, c.png: the broken photo is left out, the cursors are not moved.
  const auto first = page(std::nullopt, 3);
  // Limit 3 covers positions 0 to 2. Position 2 is the broken photo, so two images come back, yet
  // the next cursor is 3 and the total stays 4. A client must therefore go by next_cursor and not
  // take a short page for the last one.
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(names(*first), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(first->next_cursor, "3");
  EXPECT_EQ(first->total_count, 4u);
  // A leading plus is accepted and "+3" means 3. Only position 3 is left, so the page is shorter
  // than its limit and carries no further cursor.
  const auto rest = page("+3", 3);
  EXPECT_EQ(names(*rest), (std::vector<std::string>{"c.png"}));
  EXPECT_EQ(rest->next_cursor, std::nullopt);
  EXPECT_EQ(page("2", 2)->next_cursor, std::nullopt);  // the end equals the total
  // A start past the end is an empty page, not an error. With the largest 64-bit start, plain
  // addition of the limit would wrap round to 99, so the end of the page has to be worked out
  // without overflow.
  EXPECT_EQ(page("18446744073709551615", 100)->images.size(), 0u);

  const pairing::ListedImage& a = first->images.front();
  EXPECT_EQ(a.image, (pairing::ImageRef{{pairing::SourceKind::Computer, folder_id_}, image_id_of("a.jpg")}));
  EXPECT_EQ(a.revision, revision_of("a.jpg"));
  EXPECT_EQ(a.width, 64u);
  EXPECT_EQ(a.height, 48u);
  // A photo carries none of the fields that describe a video.
  EXPECT_FALSE(a.kind || a.container || a.playable || a.duration_ms);
  EXPECT_EQ(a.size_bytes, fs::file_size(root_ / "a.jpg"));

  // Signs without digits, trailing letters, empty text and a number one above the 64-bit range are
  // all NotFound. The decision list differs: there a cursor that cannot be read answers
  // Unavailable.
  for (std::string_view bad : {"-1", "", "+", "1a", "18446744073709551616"}) {
    EXPECT_EQ(page(bad, 10).error(), HostError::NotFound) << bad;
  }
  // A pile that cannot exist, such as a thirteenth month, is an error, while a valid pile that
  // holds no photo is an empty page.
  EXPECT_EQ(page(std::nullopt, 10, "month:2024-13").error(), HostError::NotFound);
  EXPECT_EQ(page(std::nullopt, 10, "screenshots")->images.size(), 0u);
  EXPECT_EQ(host_->load_image_page("0123456789abcdef0123456789abcdef", "s", std::nullopt, 10, std::nullopt, 0).error(),
            HostError::NotFound);

  // The listing kinds are not session requests.
  EXPECT_TRUE(is_unavailable(ask(body::ListImages{session_id(), std::nullopt, 10, std::nullopt, std::nullopt})));
  EXPECT_TRUE(is_unavailable(ask(body::ListMonths{session_id(), std::nullopt})));

  const auto months = host_->load_months(folder_id_, session_id(), 0);
  ASSERT_TRUE(months.has_value());
  // The list holds months, not photos: four files give a single entry.
  EXPECT_EQ(months->size(), 1u);
  EXPECT_EQ(host_->load_months("0123456789abcdef0123456789abcdef", "s", 0).error(), HostError::NotFound);
}

// Covers the preview path for a photo, and what the media calls answer when they are given a photo
// instead of a video.
TEST_F(WorkspaceHostTest, PreviewsComeThroughTheFolderCache) {
  const auto preview = host_->load_preview(folder_id_, image_id_of("a.jpg"), pairing::PreviewResolution::Thumbnail);
  ASSERT_TRUE(preview.has_value());
  // The preview carries the same revision as the listing, so the phone can tell that both speak of
  // the same bytes.
  EXPECT_EQ(preview->revision, revision_of("a.jpg"));
  EXPECT_EQ(preview->width, 64u);
  EXPECT_EQ(preview->height, 48u);
  EXPECT_EQ(preview->format, pairing::PreviewFormat::Jpeg);
  // A JPEG stream begins with the byte 0xFF, so the bytes agree with the format that was reported.
  EXPECT_EQ(preview->bytes.at(0), 0xFF);
  // The second request is served from the folder's cache: the mark put on the cached bytes
  // comes back.
  const std::vector<uint8_t> marked = test_support::mark_cached_preview(*workspace_, folder_id_);
  // Both guards are needed for the comparison below to mean something. An empty mark would mean
  // that nothing was cached, and a mark equal to the first answer would let a newly rendered
  // preview pass for a cached one.
  ASSERT_FALSE(marked.empty());
  ASSERT_NE(marked, preview->bytes);
  const auto again = host_->load_preview(folder_id_, image_id_of("a.jpg"), pairing::PreviewResolution::Thumbnail);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->bytes, marked);
  // The bytes now differ from the first answer but the revision does not, since it describes the
  // photo and not the rendered preview.
  EXPECT_EQ(again->revision, preview->revision);
  EXPECT_EQ(host_->load_preview(folder_id_, "0123456789abcdef0123456789abcdef", pairing::PreviewResolution::Full)
                .error(),
            HostError::NotFound);
  EXPECT_EQ(host_->open_media(folder_id_, image_id_of("a.jpg")).error(), HostError::NotFound);
  // Without ffmpeg the playlist call answers Unavailable before the kind of file matters, so the
  // expected error depends on the machine the test runs on.
  EXPECT_EQ(host_->load_hls_playlist(folder_id_, image_id_of("a.jpg")).error(),
            workspace_->playback->ffmpeg ? HostError::NotFound : HostError::Unavailable);
}

TEST_F(WorkspaceHostTest, VideosAreListedOpenedAndPlayed) {
  // The clip itself is made with ffmpeg, so without it there is nothing to list or play.
  if (!workspace_->playback->ffmpeg) GTEST_SKIP() << "no ffmpeg";
  ASSERT_TRUE(desktop::test_support::make_test_clip(*workspace_->playback->ffmpeg, root_ / "clip.mp4", "25", 2.5));
  // The same bytes under another extension, in capitals. The container and the content type follow
  // the file's name in either case of letters, so this copy is reported as mov although its
  // content is the mp4 clip.
  fs::copy_file(root_ / "clip.mp4", root_ / "CLIP2.MOV");
  test_support::write_file_bytes(root_ / "x.mkv", "no header that tells a duration");
  open_photos({});

  const auto page = host_->load_image_page(folder_id_, session_id(), std::nullopt, 100, std::nullopt, 0);
  ASSERT_TRUE(page.has_value());
  std::map<std::string, pairing::ListedImage> listed;
  // Keyed by name so that the checks do not depend on the order of the listing.
  for (const auto& image : page->images) listed[image.filename] = image;
  // Checked before the lookups below, because operator[] would quietly add an empty entry for a
  // missing name.
  ASSERT_TRUE(listed.contains("clip.mp4") && listed.contains("CLIP2.MOV") && listed.contains("x.mkv"));
  const auto& clip = listed["clip.mp4"];
  EXPECT_EQ(clip.kind, pairing::ImageKind::Video);
  EXPECT_EQ(clip.container, "mp4");
  EXPECT_EQ(clip.playable, true);
  EXPECT_EQ(clip.width, 160u);
  EXPECT_EQ(clip.height, 90u);
  ASSERT_TRUE(clip.duration_ms.has_value());
  // A tolerance of 100 ms, as the duration read back from an encoded clip need not be exactly the
  // 2.5 s asked for.
  EXPECT_NEAR(static_cast<double>(*clip.duration_ms), 2500.0, 100.0);
  EXPECT_EQ(listed["CLIP2.MOV"].container, "mov");
  const auto& mkv = listed["x.mkv"];
  EXPECT_EQ(mkv.container, "mkv");
  // A video whose header tells nothing is still listed. It is marked as not playable, has no
  // duration and gets the fallback size of 1920 by 1080.
  EXPECT_EQ(mkv.playable, false);
  EXPECT_EQ(mkv.width, 1920u);
  EXPECT_EQ(mkv.height, 1080u);
  EXPECT_EQ(mkv.duration_ms, std::nullopt);

  auto media = host_->open_media(folder_id_, image_id_of("clip.mp4"));
  ASSERT_TRUE(media.has_value());
  EXPECT_EQ(media->content_type, "video/mp4");
  const std::string file = test_support::read_file_bytes(root_ / "clip.mp4");
  ASSERT_EQ(media->file->size(), file.size());
  std::vector<uint8_t> buffer(100);
  // Offset 10 with a buffer of 100 must give bytes 10 to 109 of the file, which shows that the
  // read honours its offset.
  EXPECT_EQ(media->file->read_at(buffer, 10).value(), 100u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), file.substr(10, 100));
  // Reading at the very end succeeds with 0 bytes. A reader takes that as the end of the file, not
  // as a failure.
  EXPECT_EQ(media->file->read_at(buffer, file.size()).value(), 0u);
  EXPECT_EQ(host_->open_media(folder_id_, image_id_of("CLIP2.MOV"))->content_type, "video/quicktime");
  EXPECT_EQ(host_->open_media(folder_id_, image_id_of("x.mkv"))->content_type, "video/x-matroska");

  const auto playlist = host_->load_hls_playlist(folder_id_, image_id_of("clip.mp4"));
  ASSERT_TRUE(playlist.has_value());
  // The playlist has to follow from the duration given in the listing; two different durations
  // would make the phone's timeline and its segments disagree.
  EXPECT_EQ(*playlist, desktop::hls_playlist(*clip.duration_ms));
  EXPECT_EQ(host_->load_hls_playlist(folder_id_, image_id_of("x.mkv")).error(), HostError::NotFound);
  // Segment numbers start at 0, and number 2 lies past the end of a clip of about 2.5 s.
  EXPECT_EQ(host_->load_hls_segment(folder_id_, image_id_of("clip.mp4"), 2).error(), HostError::NotFound);
  EXPECT_EQ(host_->load_hls_segment(folder_id_, image_id_of("x.mkv"), 0).error(), HostError::NotFound);

  // The host looks at the shared playback state on each call, so removing ffmpeg takes effect at
  // once. The answer for x.mkv changes from NotFound to Unavailable, which shows that ffmpeg is
  // checked before the file's duration.
  workspace_->playback->ffmpeg.reset();
  EXPECT_EQ(host_->load_hls_playlist(folder_id_, image_id_of("clip.mp4")).error(), HostError::Unavailable);
  EXPECT_EQ(host_->load_hls_playlist(folder_id_, image_id_of("x.mkv")).error(), HostError::Unavailable);
}

TEST_F(WorkspaceHostTest, PoisonedRegistryAnswersUnavailable) {
  // The id and the decision are made before the mutex is poisoned, so that only the host's own
  // calls meet it.
  const std::string image = image_id_of("a.jpg");
  const auto decision = decision_for("a.jpg", DecisionAction::Skip);
  workspace_->browser.poison_for_test();
  EXPECT_EQ(host_->discover_sessions("device", {folder_id_}).error(), HostError::Unavailable);
  EXPECT_EQ(host_->load_months(folder_id_, session_id(), 0).error(), HostError::Unavailable);
  EXPECT_EQ(host_->open_media(folder_id_, image).error(), HostError::Unavailable);
  EXPECT_EQ(host_->load_image_page(folder_id_, session_id(), std::nullopt, 5, std::nullopt, 0).error(),
            HostError::Unavailable);
  // Session requests report the same condition as a reply alternative instead of a HostError.
  EXPECT_TRUE(is_unavailable(set(decision)));
}

// Two counters are at work: each decision has its own revision for its photo, and the session has
// one for all changes. The first decision on a.jpg has revision 1 and takes the session from 1 to
// 2; changing it needs revision 2 and gives 3; a first decision on b.jpg gives 4. Refused and
// repeated decisions move neither.
TEST_F(WorkspaceHostTest, DecisionsFollowTheRevisionRule) {
  // Resume does not refuse a revision it does not know: the phone claims 99 and is told the
  // current one, 1.
  const auto resumed = ask(body::Resume{session_id(), 99});
  ASSERT_NE(message_of(resumed), nullptr);
  EXPECT_EQ(number_of(*message_of(resumed), "revision"), 1u);

  pairing::PendingDecision decision = decision_for("a.jpg", DecisionAction::Delete);
  decision.revision = 2;
  EXPECT_TRUE(is_stale(set(decision)));  // a first decision must have revision 1
  decision.revision = 1;
  const auto saved = set(decision);
  ASSERT_NE(message_of(saved), nullptr);
  // A reference into the saved reply, which therefore stays a named variable instead of a
  // temporary.
  const JsonObject& object = *message_of(saved);
  EXPECT_EQ(text_of(object, "type"), "decision_saved");
  EXPECT_EQ(text_of(object, "sessionId"), session_id());
  EXPECT_EQ(number_of(object, "revision"), 2u);
  // The reply repeats the stored decision in full, so the phone can compare it with what it sent.
  EXPECT_EQ(*object.find("decision"), pairing::pending_decision_to_json(decision));
  EXPECT_EQ(stored_pending_rows(), 1);
  EXPECT_EQ(session().decisions.at(decision.image.id), decision);

  // The same decision again (a second phone, or a retry) changes nothing.
  EXPECT_EQ(number_of(*message_of(set(decision)), "revision"), 2u);
  EXPECT_EQ(session().revision, 2u);

  pairing::PendingDecision changed = decision;
  // Only the action changes while the revision stays at 1. An equal revision is accepted as a
  // repeat only when the whole decision is equal.
  changed.action = DecisionAction::Skip;
  EXPECT_TRUE(is_stale(set(changed)));  // revision 1 again, but different
  changed.revision = 2;
  EXPECT_EQ(number_of(*message_of(set(changed)), "revision"), 3u);
  EXPECT_EQ(session().decisions.at(decision.image.id).action, DecisionAction::Skip);

  EXPECT_TRUE(message_of(set(decision_for("b.jpg", DecisionAction::Keep, "Sorted"))));
  // An unknown subfolder, or a photo id that the folder does not have, is Unavailable and not
  // stale: a newer revision would not help the phone here.
  EXPECT_TRUE(is_unavailable(set(decision_for("c.png", DecisionAction::Keep, "Nowhere"))));
  pairing::PendingDecision gone = decision_for("c.png", DecisionAction::Delete);
  gone.image.id = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(is_unavailable(set(gone)));
  // Three accepted changes take the session from 1 to 4. Only two rows are stored, as the second
  // decision on a.jpg took the place of the first.
  EXPECT_EQ(session().revision, 4u);
  EXPECT_EQ(stored_pending_rows(), 2);
}

// A decision names the revision of the photo the phone was shown. Other bytes under that name
// since (an edit, another card's photo) were never decided on: the decision, a first one included,
// is refused as stale and nothing is written.
TEST_F(WorkspaceHostTest, ADecisionIsWrittenOnlyOnThePhotoItNames) {
  struct Row {
    const char* photo;
    bool decided_before;  // the photo has a stored decision already
    bool rewritten;       // other bytes are under the photo's name when the decision arrives
  };
  const Row rows[] = {
      {"a.jpg", false, false},  // a first decision on the photo as listed
      {"b.jpg", false, true},   // a first decision on a photo rewritten since
      {"c.png", true, true},    // a later decision on a photo rewritten since
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.photo);
    pairing::PendingDecision decision = decision_for(row.photo, DecisionAction::Delete);
    // Turns the decision into a valid successor: revision 1 is stored, and the one sent below has
    // revision 2 and another action. With the counter right, a refusal can come only from the
    // rewritten photo.
    if (row.decided_before) {
      decide(decision);
      decision.action = DecisionAction::Skip;
      ++decision.revision;
    }
    // Written after the decision was built, so the decision still names the revision of the
    // earlier bytes.
    if (row.rewritten) test_support::write_file_bytes(root_ / row.photo, "other bytes under the same name");
    // Taken after the preparation, so that it already holds the earlier decision where the row has
    // one. A refusal must leave exactly this state.
    const ReviewSession before = session();
    const int64_t rows_before = stored_pending_rows();

    const auto reply = set(decision);
    if (!row.rewritten) {
      ASSERT_NE(message_of(reply), nullptr);
      EXPECT_EQ(session().decisions.at(decision.image.id), decision);
      continue;
    }
    EXPECT_TRUE(is_stale(reply));
    EXPECT_EQ(session(), before);
    EXPECT_EQ(stored_pending_rows(), rows_before);
  }
}

// Lists 150 decisions, more than the 100 that one answer holds, to check the page limits, the
// cursors and the tie to one session revision.
TEST_F(WorkspaceHostTest, DecisionListsPageThroughTheSession) {
  std::vector<pairing::PendingDecision> decisions;
  for (int i = 0; i < 150; ++i) {
    pairing::PendingDecision decision = decision_for("a.jpg", DecisionAction::Skip);
    // Padded to three digits so that text order equals number order: img-009, img-010, img-100.
    decision.image.id = "img-" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
    decisions.push_back(decision);
  }
  // Put into the session by the fixture and not sent as requests, because these ids name no photo
  // in the folder and the host would refuse them.
  review(decisions);
  const uint64_t revision = session().revision;

  const auto resumed = ask(body::Resume{session_id(), 0});
  // Resume carries only the first 100 decisions; the phone fetches the others with ListDecisions.
  EXPECT_EQ(array_of(*message_of(resumed), "decisions").size(), 100u);

  // Each page request names the session revision it expects, which ties all the pages of one list
  // to the same state.
  const auto list = [&](std::optional<std::string> cursor, uint64_t expected) {
    return ask(body::ListDecisions{session_id(), expected, std::move(cursor), 100});
  };
  const auto first = list(std::nullopt, revision);
  ASSERT_NE(message_of(first), nullptr);
  EXPECT_EQ(text_of(*message_of(first), "type"), "decisions");
  EXPECT_EQ(array_of(*message_of(first), "decisions").size(), 100u);
  EXPECT_EQ(text_of(*message_of(first), "nextCursor"), "100");
  // Positions 100 to 149 are left, so 50 come back and the cursor is null. As with images, a
  // leading plus is accepted.
  const auto second = list("+100", revision);
  EXPECT_EQ(array_of(*message_of(second), "decisions").size(), 50u);
  EXPECT_TRUE(message_of(second)->find("nextCursor")->is_null());
  // A start far past the end is an empty last page here too, and adding the limit of 100 to it
  // must not wrap.
  const auto far = list("18446744073709551615", revision);
  EXPECT_EQ(array_of(*message_of(far), "decisions").size(), 0u);
  EXPECT_TRUE(message_of(far)->find("nextCursor")->is_null());

  // A list asked for under an older revision is refused, so pages from before and after a change
  // are never joined.
  EXPECT_TRUE(is_stale(list(std::nullopt, revision - 1)));
  EXPECT_TRUE(is_unavailable(list("ten", revision)));
}

TEST_F(WorkspaceHostTest, ResetIsRefusedWhileAnApprovalIsOpen) {
  decide(decision_for("a.jpg", DecisionAction::Delete));
  // An approval without finished_at counts as open. Writing the row by hand gives that state
  // without running a batch.
  exec_on(workspace_->history,
          "INSERT INTO approvals_v2(source_id,batch_id,payload,origin,created_at) VALUES('" + folder_id_ +
              "','interrupted','{}','phone',1)");
  // Revision 2 is the right one after a single decision, so the refusal comes from the open
  // approval and not from the revision.
  EXPECT_TRUE(is_unavailable(ask(body::ResetSession{session_id(), 2})));
  EXPECT_EQ(session().decisions.size(), 1u);

  exec_on(workspace_->history, "UPDATE approvals_v2 SET finished_at=2");
  // With the approval finished, a wrong revision is told apart as stale; the same request with
  // revision 2 then passes.
  EXPECT_TRUE(is_stale(ask(body::ResetSession{session_id(), 1})));
  const auto reset = ask(body::ResetSession{session_id(), 2});
  ASSERT_NE(message_of(reset), nullptr);
  EXPECT_EQ(text_of(*message_of(reset), "type"), "session");
  EXPECT_EQ(number_of(*message_of(reset), "revision"), 3u);
  EXPECT_EQ(array_of(*message_of(reset), "decisions").size(), 0u);
  EXPECT_EQ(session(), (ReviewSession{3, {}}));
  EXPECT_EQ(stored_pending_rows(), 0);
}

TEST_F(WorkspaceHostTest, ResetFinishesAnApprovalWhoseFinishFailed) {
  const auto delete_a = decision_for("a.jpg", DecisionAction::Delete);
  decide(delete_a);
  // Not part of the batch below, so it is still in the session when the batch is done and the
  // reset has something to remove.
  decide(decision_for("b.jpg", DecisionAction::Skip));
  // The trigger stops updates but not inserts: the approval is recorded and the batch runs, but
  // its finish cannot be written. A temp trigger belongs to one SQLite connection, so it acts only
  // on what goes through workspace_->history.
  exec_on(workspace_->history, "CREATE TEMP TRIGGER no_finish BEFORE UPDATE ON approvals_v2 "
                               "BEGIN SELECT RAISE(ABORT, 'not now'); END");
  const pairing::ApplyBatch batch = batch_of("phone-batch-finish", {{"op-a", delete_a}});
  const auto applied = ask(body::ApplyBatch{batch});
  // The photo has been moved by then, so the run still answers with its result although the finish
  // was not recorded.
  ASSERT_NE(message_of(applied), nullptr);
  EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
  EXPECT_FALSE((*read_approval(workspace_->history, folder_id_, batch.id))->finished_at.has_value());
  // Removed first, since the reset itself has to write the missing finish.
  exec_on(workspace_->history, "DROP TRIGGER no_finish");

  // The phone never sends that batch again; it only resets what is left.
  expect_reset_accepted(batch.id);
  // The workspace also keeps unfinished approvals in memory; an entry left there after the reset
  // would no longer match the database.
  EXPECT_TRUE(workspace_->unfinished_approvals.lock().value()->empty());
}

// After a new start, an approval left unfinished (its finish not written, or the program stopped
// during its run) refuses the phone's reset only while a run can still take it up: a desktop
// batch is never sent again, a phone batch may be.
TEST_F(WorkspaceHostTest, AfterARestartOnlyAPhoneBatchThatCanStillRunRefusesTheReset) {
  enum class Left { FinishNotWritten, StoppedDuringTheRun };
  struct Case {
    const char* name;
    std::string origin;
    Left left;
    // True where the reset is refused until the phone has sent the same batch again.
    bool refused_until_replayed;
  };
  const Case cases[] = {
      {"desktop batch whose finish failed", "desktop", Left::FinishNotWritten, false},
      {"desktop batch cut off", "desktop", Left::StoppedDuringTheRun, false},
      {"phone batch whose finish failed", "phone", Left::FinishNotWritten, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host holds the shared workspace, so it is let go before the fixture sets up a new one
    // for the next case.
    host_.reset();
    reset();
    const auto delete_a = decision_for("a.jpg", DecisionAction::Delete);
    decide(delete_a);
    decide(decision_for("b.jpg", DecisionAction::Skip));
    // A new id for each case keeps its approval apart from those of the other cases.
    const pairing::ApplyBatch batch = batch_of(c.origin + "-batch-" + platform::uuid_v4(), {{"op-a", delete_a}});
    if (c.left == Left::FinishNotWritten) {
      exec_on(workspace_->history, "CREATE TEMP TRIGGER no_finish BEFORE UPDATE ON approvals_v2 "
                                   "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
      // Called without going through the host, because the origin must be chosen for each case and
      // a phone request cannot pose as a desktop one.
      const auto outcomes = record_approval(*workspace_, folder_id_, c.origin, batch);
      ASSERT_TRUE(outcomes.has_value());
      EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
    } else {
      // Writes the approval as it stands before its first operation: the payload is there, but
      // nothing has run and a.jpg is still in place.
      const auto payload = encode_approval_payload(batch);
      exec_on(workspace_->history, "INSERT INTO approvals_v2(source_id,batch_id,payload,origin,created_at) VALUES('" +
                                       folder_id_ + "','" + batch.id + "','" + payload->batch_json + "','" +
                                       c.origin + "',1)");
    }
    // The starting point shared by all the cases. If the approval were already finished, the
    // accepted reset below would prove nothing.
    ASSERT_FALSE((*read_approval(workspace_->history, folder_id_, batch.id))->finished_at.has_value());

    // SQLite drops a temp trigger together with its connection, so the new start can write to the
    // table again without a DROP.
    restart();
    host_ = std::make_unique<WorkspaceHost>(workspace_);
    // Gives the restarted session a decision to lose: after the refused reset it must still be
    // there, and after the accepted one it must be gone.
    decide(decision_for("b.jpg", DecisionAction::Delete));
    if (c.refused_until_replayed) {
      EXPECT_TRUE(is_unavailable(ask(body::ResetSession{session_id(), session().revision})));
      EXPECT_EQ(session().decisions.size(), 1u);
      // Sending the batch again settles its approval. The change was made in the first run, so it
      // is reported as already applied, and the reset is accepted afterwards.
      const auto replayed = ask(body::ApplyBatch{batch});
      ASSERT_NE(message_of(replayed), nullptr);
      const auto& results = array_of(*message_of(replayed)->find("result")->as_object(), "results");
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(text_of(*results[0].as_object(), "status"), "already_applied");
    }
    expect_reset_accepted(batch.id);
  }
}

// A change the journal holds as applied whose completion the History could not write: the run
// and every replay before a new start answer "unknown"; after it, a replay answers the change as
// applied, with the receipt the first run made.
TEST_F(WorkspaceHostTest, AnAppliedChangeWhoseCompletionWasNotWrittenIsCompletedAtTheNextStart) {
  const auto delete_a = decision_for("a.jpg", DecisionAction::Delete);
  decide(delete_a);
  const pairing::ApplyBatch batch = batch_of("phone-batch-completion", {{"op-a", delete_a}});
  // Inserts into the History still pass and updates fail, so the row for the change exists but its
  // completion time cannot be added.
  exec_on(workspace_->history, "CREATE TEMP TRIGGER no_completion BEFORE UPDATE ON history_v1 "
                               "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // Returns a copy because it is called on temporary replies. When there is no message or no
  // result the empty object makes the later text checks fail instead of crashing.
  const auto result_of = [&](const SessionReply& reply) {
    EXPECT_NE(message_of(reply), nullptr);
    if (!message_of(reply)) return JsonObject{};
    const auto& results = array_of(*message_of(reply)->find("result")->as_object(), "results");
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? JsonObject{} : *results[0].as_object();
  };
  // The second round is a replay in the same run of the program. It must repeat the uncertain
  // answer and not claim success.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const JsonObject failed = result_of(ask(body::ApplyBatch{batch}));
    EXPECT_EQ(text_of(failed, "status"), "failed");
    EXPECT_EQ(text_of(failed, "code"), "unknown");
  }
  EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
  const std::string id = journal_id(batch.operations[0]);
  // The two records disagree at this point: the journal says applied, while the History has no
  // completion. The new start has to settle this from the journal.
  ASSERT_EQ(journal_entry(id)->state, desktop::OperationState::Applied);
  EXPECT_FALSE(history_row(id)->completed_at.has_value());
  // Taken once the photo has been moved, so that an equal listing after the replay shows nothing
  // was moved a second time.
  const auto files = photo_files();

  restart();
  host_ = std::make_unique<WorkspaceHost>(workspace_);
  ASSERT_TRUE(history_row(id)->completed_at.has_value());
  const JsonObject replayed = result_of(ask(body::ApplyBatch{batch}));
  EXPECT_EQ(text_of(replayed, "status"), "already_applied");
  // The receipt comes from the journal's digest, so an undo token from the replay is the one the
  // first run made.
  EXPECT_EQ(text_of(replayed, "undoToken"), journal_entry(id)->digest);
  EXPECT_EQ(text_of(replayed, "completedAt"), pairing::format_rfc3339_utc(*history_row(id)->completed_at));
  EXPECT_EQ(photo_files(), files);
  const auto status = ask(body::BatchStatus{batch});
  ASSERT_NE(message_of(status), nullptr);
  EXPECT_EQ(text_of(*message_of(status), "state"), "complete");
}

// Each refused request waits out its own limit, so the block with the held lock can take about 4
// s.
TEST_F(WorkspaceHostTest, ChangesWaitForTheWorkspaceLockAtMostTwoSeconds) {
  const auto decision = decision_for("a.jpg", DecisionAction::Delete);
  {
    // The guard lives to the end of the block and is released before decide() below needs the same
    // lock.
    auto held = workspace_->workspace_lock.lock();
    EXPECT_TRUE(is_unavailable(set(decision)));
    EXPECT_TRUE(is_unavailable(ask(body::CreateFolder{session_id(), "New"})));
    // Readers do not wait for it.
    EXPECT_NE(message_of(ask(body::Resume{session_id(), 1})), nullptr);
  }
  // The refused decision left no trace, so the same one can still be stored as a first decision.
  EXPECT_EQ(session().revision, 1u);
  EXPECT_FALSE(fs::exists(root_ / "New"));
  decide(decision);
  // A poisoned lock is refused as well. The reset names the correct revision 2, so the lock is the
  // only reason left.
  workspace_->workspace_lock.poison_for_test();
  EXPECT_TRUE(is_unavailable(ask(body::ResetSession{session_id(), 2})));
}

TEST_F(WorkspaceHostTest, HeldWorkspaceLockStopsApplyAndResetButNotStatusOrUndo) {
  // Kept from before the delete, to show that the undo brings back the same bytes.
  const std::string a_bytes = test_support::read_file_bytes(root_ / "a.jpg");
  const auto delete_a = decision_for("a.jpg", DecisionAction::Delete);
  decide(delete_a);
  const pairing::ApplyBatch first = batch_of("phone-batch-before", {{"op-a", delete_a}});
  const auto applied = ask(body::ApplyBatch{first});
  ASSERT_NE(message_of(applied), nullptr);
  const std::string token =
      text_of(*array_of(*message_of(applied)->find("result")->as_object(), "results")[0].as_object(), "undoToken");
  const auto delete_b = decision_for("b.jpg", DecisionAction::Delete);
  decide(delete_b);
  // Built before the lock is taken and sent twice without a change: it is refused while the lock
  // is held and accepted later. The undo in between must therefore leave the session's revision
  // alone.
  const pairing::ApplyBatch second = batch_of("phone-batch-during", {{"op-b", delete_b}});
  const ReviewSession before = session();
  const auto files = photo_files();
  {
    auto held = workspace_->workspace_lock.lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(is_unavailable(ask(body::ApplyBatch{second})));
    EXPECT_TRUE(is_unavailable(ask(body::ResetSession{session_id(), before.revision})));
    EXPECT_EQ(photo_files(), files);
    EXPECT_EQ(session(), before);
    // The one row belongs to b.jpg; the decision on a.jpg left with the first batch.
    EXPECT_EQ(stored_pending_rows(), 1);
    // The refused batch left no approval behind. That is why its status is "unknown" and why
    // sending it again later is a first run and not a replay.
    EXPECT_FALSE(read_approval(workspace_->history, folder_id_, second.id)->has_value());

    const auto status = [&](const pairing::ApplyBatch& batch) {
      const auto reply = ask(body::BatchStatus{batch});
      return message_of(reply) ? text_of(*message_of(reply), "state") : std::string("(no message)");
    };
    EXPECT_EQ(status(first), "complete");
    EXPECT_EQ(status(second), "unknown");
    // Undo does not take the workspace lock, so it completes although this thread still holds it.
    const auto undone = ask(body::UndoOperation{session_id(), "op-a", "undo-during", token});
    ASSERT_NE(message_of(undone), nullptr);
    EXPECT_EQ(text_of(*message_of(undone), "status"), "undone");
    EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), a_bytes);
  }
  // Once the lock is free the same batch applies.
  const auto later = ask(body::ApplyBatch{second});
  ASSERT_NE(message_of(later), nullptr);
  EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
}

TEST_F(WorkspaceHostTest, CreateFolderChecksTheNameTheCountAndTheDisk) {
  // Spaces around the name are removed before it is checked and used, so both the reply and the
  // folder on disk say "New Album".
  const auto created = ask(body::CreateFolder{session_id(), "  New Album "});
  ASSERT_NE(message_of(created), nullptr);
  const JsonObject& object = *message_of(created);
  EXPECT_EQ(text_of(object, "type"), "folder_created");
  EXPECT_EQ(text_of(object, "name"), "New Album");
  EXPECT_EQ(*object.find("destination"),
            pairing::destination_ref_to_json({pairing::DestinationKind::Folder, *encode_destination_id("New Album")}));
  EXPECT_TRUE(fs::is_directory(root_ / "New Album"));

  using Code = pairing::ProtocolErrorCode;
  // Faults in the request come back as a rejection with a code the phone can show, unlike
  // Unavailable, which gives no reason.
  EXPECT_EQ(rejection_of(ask(body::CreateFolder{session_id(), "New Album"})), Code::AlreadyExists);
  // The limit is not on characters alone. 70 accented letters of two bytes make 140 bytes, and 90
  // signs of four bytes make 360; both stay below 100 characters and are refused like the plain
  // name of 101.
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "\xc3\xa9";
  std::string astral;
  for (int i = 0; i < 90; ++i) astral += "\xf0\x9f\x98\x80";
  // The last three names are refused for their form: a path separator, a leading dot, and a device
  // name that Windows reserves.
  for (const std::string& name : {std::string(101, 'a'), accented, astral, std::string("a/b"), std::string(".hidden"),
                                  std::string("CON")}) {
    EXPECT_EQ(rejection_of(ask(body::CreateFolder{session_id(), name})), Code::InvalidName) << name;
  }
  EXPECT_FALSE(fs::exists(root_ / "CON"));

  // Sorted and New Album, then 30 more: the phone is offered 32, the most it can be.
  for (int i = 0; i < 30; ++i) fs::create_directory(root_ / ("more-" + std::to_string(i)));
  EXPECT_EQ(rejection_of(ask(body::CreateFolder{session_id(), "One more"})), Code::TooManyFolders);
  EXPECT_FALSE(fs::exists(root_ / "One more"));
}

// A link above the granted folder is allowed, while a link inside it is not followed as a
// subfolder.
TEST_F(WorkspaceHostTest, OpenSubfolderWorksBelowAHomeReachedThroughALink) {
  const fs::path real_home = make_folder("real-home");
  fs::create_directories(real_home / "Pictures" / "Trips");
  test_support::write_file_bytes(real_home / "Pictures" / "Trips" / "t.jpg", bytes_of(fx::encode_jpeg(fx::quadrants(8, 8))));
  // Leads to the same place as Trips, so when it is refused the reason is the link and not what
  // lies behind it.
  fs::create_directory_symlink(real_home / "Pictures" / "Trips", real_home / "Pictures" / "Linked");
  fs::create_directory_symlink(real_home, temp_ / "home");

  const auto pictures = grant_folder(*workspace_, temp_ / "home" / "Pictures");
  ASSERT_TRUE(pictures.has_value()) << display_folder_error(pictures.error());
  // ask() would name the fixture's own folder, so the request is sent here with the ids of the
  // granted one.
  const auto open = [&](std::string destination) {
    return host_->handle_session_request("device", pictures->id,
                                         body::OpenSubfolder{review_session_id(pictures->id), std::move(destination)});
  };
  EXPECT_TRUE(is_unavailable(open("Linked")));
  EXPECT_TRUE(is_unavailable(open("Nowhere")));

  const auto opened = open("Trips");
  ASSERT_NE(message_of(opened), nullptr);
  EXPECT_EQ(text_of(*message_of(opened), "type"), "sessions");
  // Read back with the protocol's own parser, so a reply the phone could not parse would fail
  // here.
  const auto sessions = pairing::sessions_from_value(message_of(opened)->find("sessions"));
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().name, "Trips");
  // The subfolder has become an open folder with an id of its own. The phone goes on from the
  // session id alone: it is resolved to the folder, and that id is used to list the photos.
  const auto trips = host_->resolve_session(sessions->front().session_id);
  ASSERT_TRUE(trips.has_value());
  const auto page = host_->load_image_page(*trips, sessions->front().session_id, std::nullopt, 10, std::nullopt, 0);
  ASSERT_EQ(page->images.size(), 1u);
  EXPECT_EQ(page->images.front().filename, "t.jpg");
}

// Follows one batch through its life: unknown, stale, applied, asked about, sent again, asked
// about with other content, previewed and undone. Each stage builds on the state the one before it
// left.
TEST_F(WorkspaceHostTest, PhoneBatchAppliesReplaysReportsAndUndoes) {
  const std::string a_bytes = test_support::read_file_bytes(root_ / "a.jpg");
  const std::string b_bytes = test_support::read_file_bytes(root_ / "b.jpg");
  const auto delete_a = decision_for("a.jpg", DecisionAction::Delete);
  const auto move_b = decision_for("b.jpg", DecisionAction::Keep, "Sorted");
  decide(delete_a);
  decide(move_b);
  const pairing::ApplyBatch batch = batch_of("phone-batch-1", {{"op-a", delete_a}, {"op-b", move_b}});

  // Each status reply is also checked against the batch that was asked about, before its fields
  // are compared.
  const auto status = [&](const pairing::ApplyBatch& asked) {
    const auto reply = ask(body::BatchStatus{asked});
    EXPECT_NE(message_of(reply), nullptr);
    const JsonObject object = message_of(reply) ? *message_of(reply) : JsonObject{};
    EXPECT_TRUE(pairing::validate_batch_result(object, asked));
    return object;
  };
  const auto states = [](const JsonObject& object) {
    std::vector<std::string> out;
    for (const auto& entry : array_of(object, "operations")) out.push_back(text_of(*entry.as_object(), "state"));
    return out;
  };
  // A batch the desktop has not received is "unknown", and so is each of its operations; it is not
  // an error.
  const JsonObject before = status(batch);
  EXPECT_EQ(text_of(before, "state"), "unknown");
  EXPECT_EQ(states(before), (std::vector<std::string>{"unknown", "unknown"}));

  pairing::ApplyBatch stale = batch;
  // A separate id keeps this refusal apart from the real batch. The session stands at 3 after two
  // decisions, and this batch expects 2.
  stale.id = "phone-batch-stale";
  stale.expected_session_revision -= 1;
  EXPECT_TRUE(is_stale(ask(body::ApplyBatch{stale})));
  EXPECT_TRUE(fs::exists(root_ / "a.jpg"));

  const auto applied = ask(body::ApplyBatch{batch});
  ASSERT_NE(message_of(applied), nullptr);
  EXPECT_EQ(text_of(*message_of(applied), "type"), "batch_result");
  const JsonObject& result = *message_of(applied)->find("result")->as_object();
  EXPECT_EQ(text_of(result, "batchId"), "phone-batch-1");
  const auto& results = array_of(result, "results");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(text_of(*results[0].as_object(), "status"), "applied");
  EXPECT_EQ(text_of(*results[1].as_object(), "status"), "applied");
  const std::string token_a = text_of(*results[0].as_object(), "undoToken");
  const std::string token_b = text_of(*results[1].as_object(), "undoToken");

  // On disk: a.jpg in the home Trash with its record, b.jpg in the subfolder.
  EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
  const auto files = photo_files();
  int in_trash = 0;
  // The bool adds 1 for each file in the Trash that holds the bytes of a.jpg; a renamed file still
  // counts, as only the bytes and the prefix matter.
  for (const auto& [name, bytes] : files) in_trash += name.starts_with("trash:") && bytes == a_bytes;
  EXPECT_EQ(in_trash, 1);
  int records = 0;
  for (const auto& entry : fs::directory_iterator(temp_ / "xdg" / "Trash" / "info")) {
    records += entry.path().extension() == ".trashinfo";
  }
  EXPECT_EQ(records, 1);
  EXPECT_EQ(test_support::read_file_bytes(root_ / "Sorted" / "b.jpg"), b_bytes);
  // Decisions leave the session once they have been applied, so they cannot be sent in another
  // batch.
  EXPECT_TRUE(session().decisions.empty());

  const JsonObject after = status(batch);
  EXPECT_EQ(text_of(after, "state"), "complete");
  const JsonObject& first = *array_of(after, "operations")[0].as_object();
  EXPECT_EQ(text_of(first, "undoToken"), token_a);
  EXPECT_TRUE(pairing::is_rfc3339_utc(text_of(first, "completedAt")));
  EXPECT_EQ(*first.find("undone"), pairing::JsonValue::boolean(false));

  // Sent again after a lost reply: answered from the records, nothing moves twice.
  const auto replayed = ask(body::ApplyBatch{batch});
  const auto& again = array_of(*message_of(replayed)->find("result")->as_object(), "results");
  EXPECT_EQ(text_of(*again[0].as_object(), "status"), "already_applied");
  EXPECT_EQ(text_of(*again[0].as_object(), "undoToken"), token_a);
  EXPECT_EQ(photo_files(), files);

  // The same batch id with another operation list.
  pairing::ApplyBatch other = batch;
  // One operation is left under an id recorded with two. The status lists the operations that were
  // asked about, so it shows a single "conflict".
  other.operations.pop_back();
  EXPECT_EQ(text_of(status(other), "state"), "conflict");
  EXPECT_EQ(states(status(other)), (std::vector<std::string>{"conflict"}));

  // The photo an operation acted on, where the operation left it.
  const auto trashed = host_->load_operation_preview(folder_id_, "op-a");
  ASSERT_TRUE(trashed.has_value());
  EXPECT_EQ(trashed->width, 64u);
  // Width 48 marks b.jpg, found in the subfolder, while 64 above marks a.jpg, found in the Trash.
  EXPECT_EQ(host_->load_operation_preview(folder_id_, "op-b")->width, 48u);
  EXPECT_EQ(host_->load_operation_preview(folder_id_, "op-none").error(), HostError::NotFound);

  const auto undo = [&](std::string operation, std::string request, std::string token) {
    const auto reply = ask(body::UndoOperation{session_id(), std::move(operation), std::move(request), std::move(token)});
    EXPECT_NE(message_of(reply), nullptr);
    return message_of(reply) ? *message_of(reply) : JsonObject{};
  };
  // A valid token that belongs to another operation must not undo this one. The request id can
  // still be used afterwards, since the refused attempt undid nothing.
  const JsonObject wrong = undo("op-a", "undo-1", token_b);
  EXPECT_EQ(text_of(wrong, "type"), "undo_result");
  EXPECT_EQ(text_of(wrong, "status"), "unavailable");
  EXPECT_EQ(text_of(wrong, "message"), "Undo is not available for this change.");
  EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
  EXPECT_EQ(text_of(undo("op-none", "undo-0", token_a), "status"), "unavailable");

  const JsonObject undone = undo("op-a", "undo-1", token_a);
  EXPECT_EQ(text_of(undone, "status"), "undone");
  // A successful undo sends an explicit null as its message; the texts belong to the refusals.
  EXPECT_TRUE(undone.find("message")->is_null());
  EXPECT_EQ(text_of(undone, "undoRequestId"), "undo-1");
  EXPECT_EQ(test_support::read_file_bytes(root_ / "a.jpg"), a_bytes);
  // The same request sent again is answered from the record instead of being carried out twice.
  EXPECT_EQ(text_of(undo("op-a", "undo-1", token_a), "status"), "already_undone");
  EXPECT_EQ(*array_of(status(batch), "operations")[0].as_object()->find("undone"), pairing::JsonValue::boolean(true));
  // After the undo the photo is found where it was.
  EXPECT_EQ(host_->load_operation_preview(folder_id_, "op-a")->revision, trashed->revision);
}

// The place where an operation left its photo is not enough: the bytes there must still be the
// reviewed photo, or the phone would show a picture nobody decided on.
TEST_F(WorkspaceHostTest, OperationPreviewIsNotFoundWhereAnotherPhotoNowLies) {
  const auto delete_a = decision_for("a.jpg", DecisionAction::Delete);
  const auto move_b = decision_for("b.jpg", DecisionAction::Keep, "Sorted");
  decide(delete_a);
  decide(move_b);
  ASSERT_NE(message_of(ask(body::ApplyBatch{batch_of("phone-batch-other", {{"op-a", delete_a}, {"op-b", move_b}})})),
            nullptr);
  // Both previews load first, so the NotFound answers below can come only from the files replaced
  // in between.
  ASSERT_TRUE(host_->load_operation_preview(folder_id_, "op-a").has_value());
  ASSERT_TRUE(host_->load_operation_preview(folder_id_, "op-b").has_value());

  // A different photo, as readable as the reviewed ones, in every place a change can have left
  // its photo: the Trash, the subfolder and the places they came from.
  const std::string other = bytes_of(fx::encode_jpeg(fx::quadrants(40, 40)));
  int in_trash = 0;
  for (const auto& entry : fs::directory_iterator(temp_ / "xdg" / "Trash" / "files")) {
    test_support::write_file_bytes(entry.path(), other);
    ++in_trash;
  }
  // Exactly one file was in the Trash and was replaced, so no other copy of a.jpg is left for the
  // host to find.
  ASSERT_EQ(in_trash, 1);
  for (const fs::path& place : {root_ / "Sorted" / "b.jpg", root_ / "a.jpg", root_ / "b.jpg"}) {
    test_support::write_file_bytes(place, other);
  }
  EXPECT_EQ(host_->load_operation_preview(folder_id_, "op-a").error(), HostError::NotFound);
  EXPECT_EQ(host_->load_operation_preview(folder_id_, "op-b").error(), HostError::NotFound);
}

TEST_F(WorkspaceHostTest, PhoneUndoAnswersFailedAndFolderClosed) {
  const auto move_a = decision_for("a.jpg", DecisionAction::Keep, "Sorted");
  const auto move_b = decision_for("b.jpg", DecisionAction::Keep, "Sorted");
  decide(move_a);
  decide(move_b);
  const auto applied = ask(body::ApplyBatch{batch_of("phone-batch-undo", {{"op-a", move_a}, {"op-b", move_b}})});
  ASSERT_NE(message_of(applied), nullptr);
  const auto& results = array_of(*message_of(applied)->find("result")->as_object(), "results");
  ASSERT_EQ(results.size(), 2u);
  const std::string token_a = text_of(*results[0].as_object(), "undoToken");
  const std::string token_b = text_of(*results[1].as_object(), "undoToken");
  const auto undo = [&](std::string operation, std::string request, std::string token) {
    const auto reply = ask(body::UndoOperation{session_id(), std::move(operation), std::move(request), std::move(token)});
    EXPECT_NE(message_of(reply), nullptr);
    return message_of(reply) ? *message_of(reply) : JsonObject{};
  };
  // Uses up the request id on the first change, for the check that follows.
  ASSERT_EQ(text_of(undo("op-a", "undo-shared", token_a), "status"), "undone");

  // An undo request id that already undid another change cannot undo this one.
  const JsonObject failed = undo("op-b", "undo-shared", token_b);
  EXPECT_EQ(text_of(failed, "type"), "undo_result");
  // "failed" means that the undo was allowed but could not be carried out, whereas "unavailable"
  // means it is not on offer. The photo stays where the batch put it in either case.
  EXPECT_EQ(text_of(failed, "status"), "failed");
  EXPECT_EQ(text_of(failed, "message"), "Undo could not be completed. Check the desktop.");
  EXPECT_TRUE(fs::exists(root_ / "Sorted" / "b.jpg"));

  // Closing the folder removes it from the host's reach. The undo of op-b, with its right token
  // and an unused request id, now fails only because of that.
  ASSERT_TRUE(forget_folder(*workspace_, folder_id_).has_value());
  const JsonObject closed = undo("op-b", "undo-b", token_b);
  EXPECT_EQ(text_of(closed, "status"), "unavailable");
  EXPECT_EQ(text_of(closed, "message"), "The desktop folder is no longer open.");
  EXPECT_TRUE(fs::exists(root_ / "Sorted" / "b.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "b.jpg"));
}

TEST_F(WorkspaceHostTest, BatchWithOneRefusedOperationIsPartial) {
  const auto delete_a = decision_for("a.jpg", DecisionAction::Delete);
  const auto delete_b = decision_for("b.jpg", DecisionAction::Delete);
  decide(delete_a);
  decide(delete_b);
  // b.jpg changes after it was reviewed.
  test_support::write_file_bytes(root_ / "b.jpg", bytes_of(fx::encode_jpeg(fx::quadrants(20, 20))));
  // The decision still names the revision that was reviewed, so the rewritten b.jpg no longer
  // matches it.
  const pairing::ApplyBatch batch = batch_of("phone-batch-2", {{"op-a", delete_a}, {"op-b", delete_b}});
  const auto applied = ask(body::ApplyBatch{batch});
  ASSERT_NE(message_of(applied), nullptr);
  const auto& results = array_of(*message_of(applied)->find("result")->as_object(), "results");
  // Results keep the order of the operations, so index 1 is b.jpg. It is refused as modified, and
  // this does not stop or take back the delete of a.jpg.
  EXPECT_EQ(text_of(*results[1].as_object(), "status"), "failed");
  EXPECT_EQ(text_of(*results[1].as_object(), "code"), "modified");

  const auto reply = ask(body::BatchStatus{batch});
  ASSERT_NE(message_of(reply), nullptr);
  EXPECT_EQ(text_of(*message_of(reply), "state"), "partial");
  const auto& operations = array_of(*message_of(reply), "operations");
  EXPECT_EQ(text_of(*operations[0].as_object(), "state"), "applied");
  EXPECT_EQ(text_of(*operations[1].as_object(), "state"), "not_applied");
}

TEST_F(WorkspaceHostTest, BatchStatusReportsARunningBatchInFlight) {
  const auto delete_a = decision_for("a.jpg", DecisionAction::Delete);
  decide(delete_a);
  const pairing::ApplyBatch batch = batch_of("phone-batch-3", {{"op-a", delete_a}});
  // While the batch's key is in the set of batches being applied, its open operations are in
  // flight whatever the journal says so far.
  {
    // The key is the folder id, a colon and the batch id. The block ends before the request, so
    // the host can take this mutex itself.
    auto applying = workspace_->applying_batches.lock();
    (**applying).insert(folder_id_ + ":" + batch.id);
  }
  // Written by hand because no run is really going on. The payload is the batch's own encoding:
  // another content under this id would be reported as a conflict instead.
  exec_on(workspace_->history,
          "INSERT INTO approvals_v2(source_id,batch_id,payload,origin,created_at) VALUES('" + folder_id_ +
              "','phone-batch-3','" + encode_approval_payload(batch)->batch_json + "','phone',1)");
  exec_on(workspace_->history,
          "INSERT INTO approval_ops_v2(source_id,operation_id,batch_id,payload) VALUES('" + folder_id_ +
              "','op-a','phone-batch-3','" + encode_approval_payload(batch)->operations[0].json + "')");
  const auto reply = ask(body::BatchStatus{batch});
  ASSERT_NE(message_of(reply), nullptr);
  // The batch and its operation both say "in_flight", so the phone knows to ask again instead of
  // taking the change as not applied.
  EXPECT_EQ(text_of(*message_of(reply), "state"), "in_flight");
  EXPECT_EQ(text_of(*array_of(*message_of(reply), "operations")[0].as_object(), "state"), "in_flight");
}

}  // namespace
}  // namespace brisvale::app
