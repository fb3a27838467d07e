/*
 * Tests the reply encoders and the batch status check, mostly through tables. Each row takes a
 * valid input, changes one thing and states whether the result is still accepted, so a refusal can
 * be traced to a single rule. Image pages go through both the tree route and the direct text
 * route, which must agree on the verdict and on the bytes. Exact expected texts fix the key order
 * and which optional members are left out. The helpers build the smallest valid photo, video,
 * session and batch that the rows start from.
 */
#include "pairing/protocol/reply_encoders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pairing/protocol/field_checks.h"
#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::pairing {
namespace {

const std::string kSource = "0123456789abcdef0123456789abcdef";
// Built from kSource, which must stay above it: globals in one source file are initialised from
// top to bottom.
const std::string kSession = "session-" + kSource;

// Sets only what a listed photo must have. Kind, container, playable, duration and size stay
// unset, so tests can add one of them and see its effect alone.
ListedImage photo(const std::string& id = "img-1") {
  ListedImage image;
  image.image = ImageRef{SourceRef{SourceKind::Computer, kSource}, id};
  image.filename = "IMG_0001.JPG";
  image.revision = "rev-1";
  image.width = 4000;
  image.height = 3000;
  return image;
}

// Adds the three fields that make a video valid. The duration is left out on purpose of the rule
// that it is optional; tests that need one set it themselves.
ListedImage video() {
  ListedImage image = photo("vid-1");
  image.kind = ImageKind::Video;
  image.container = "mp4";
  image.playable = true;
  return image;
}

TEST(ImagesReply, WritesPresentFieldsSorted) {
  ImagePage page;
  ListedImage v = video();
  v.duration_ms = 1500;
  v.size_bytes = 99;
  // Two images with a limit of 2, so the page is exactly full and must still be accepted.
  page.images = {photo(), v};
  auto reply = encode_images_reply("r-1", kSession, kSource, page, 2);
  ASSERT_TRUE(reply.has_value());
  // Closes only the source object. The brace that ends the surrounding image object is at the
  // start of the literal that follows each use.
  const std::string image_ref = "\"source\":{\"id\":\"" + kSource + "\",\"kind\":\"computer\"}";
  // The photo's part shows that unset optionals leave no key behind, whereas the missing cursor
  // appears as null and the missing total not at all.
  EXPECT_EQ(*write_json(JsonValue(*reply)),
            "{\"images\":[{\"filename\":\"IMG_0001.JPG\",\"height\":3000,\"image\":{\"id\":\"img-1\"," + image_ref +
                "},\"revision\":\"rev-1\",\"width\":4000},{\"container\":\"mp4\",\"durationMs\":1500,\"filename\":"
                "\"IMG_0001.JPG\",\"height\":3000,\"image\":{\"id\":\"vid-1\"," +
                image_ref +
                "},\"kind\":\"video\",\"playable\":true,\"revision\":\"rev-1\",\"sizeBytes\":99,\"width\":4000}],"
                "\"nextCursor\":null,\"requestId\":\"r-1\",\"sessionId\":\"" +
                kSession + "\",\"type\":\"images\",\"version\":2}");
  // The same page again, now with the two members that the first reply wrote as null or left out.
  page.next_cursor = "c-2";
  page.total_count = 7;
  auto more = encode_images_reply("r-1", kSession, kSource, page, 2);
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(*more->find("nextCursor")->as_string(), "c-2");
  EXPECT_EQ(*more->find("totalCount")->as_unsigned(), 7u);
}

// Applies one change per row to a page that holds one valid photo. The boundary rows come in
// pairs, such as a name of 255 characters accepted and one of 256 refused, so a limit that shifts
// by one in either direction fails a row.
TEST(ImagesReply, RefusesTheWholePageForOneBadElement) {
  struct Case {
    const char* name;
    // Edits the page in place, and the unchanged "valid" row proves that the starting page is
    // accepted, so the other refusals are due to their change.
    std::function<void(ImagePage&)> change;
    bool ok;
  } cases[] = {
      {"valid", [](ImagePage&) {}, true},
      {"one over the limit", [](ImagePage& p) { p.images.push_back(photo("img-9")); }, false},
      {"other source", [](ImagePage& p) { p.images[0].image.source.id = "ffff"; }, false},
      {"phone source", [](ImagePage& p) { p.images[0].image.source.kind = SourceKind::PhoneLibrary; }, false},
      {"unsafe id", [](ImagePage& p) { p.images[0].image.id = "a..b"; }, false},
      {"name 255 chars", [](ImagePage& p) { p.images[0].filename = std::string(255, 'n'); }, true},
      {"name 256 chars", [](ImagePage& p) { p.images[0].filename = std::string(256, 'n'); }, false},
      {"name of wide chars", [](ImagePage& p) {
         p.images[0].filename.clear();
         // Each of these characters takes two bytes in UTF-8, 510 bytes in all. The row passes
         // only if the limit of 255 counts characters and not bytes.
         for (int i = 0; i < 255; ++i) p.images[0].filename += "\xC3\xA9";
       }, true},
      {"name dot dot", [](ImagePage& p) { p.images[0].filename = ".."; }, false},
      {"name with slash", [](ImagePage& p) { p.images[0].filename = "a/b"; }, false},
      {"name with C1", [](ImagePage& p) { p.images[0].filename = "a\xC2\x85"; }, false},
      {"name not UTF-8", [](ImagePage& p) { p.images[0].filename = "a\xFF"; }, false},
      {"empty revision", [](ImagePage& p) { p.images[0].revision.clear(); }, false},
      {"revision 257", [](ImagePage& p) { p.images[0].revision = std::string(257, 'r'); }, false},
      {"width 0", [](ImagePage& p) { p.images[0].width = 0; }, false},
      {"height 1000001", [](ImagePage& p) { p.images[0].height = 1000001; }, false},
      {"size 2^53-1", [](ImagePage& p) { p.images[0].size_bytes = 9007199254740991ULL; }, true},
      {"size 2^53", [](ImagePage& p) { p.images[0].size_bytes = 9007199254740992ULL; }, false},
      {"photo with duration", [](ImagePage& p) { p.images[0].duration_ms = 1; }, false},
      {"photo with container", [](ImagePage& p) { p.images[0].container = "mp4"; }, false},
      {"explicit photo", [](ImagePage& p) { p.images[0].kind = ImageKind::Photo; }, true},
      {"video", [](ImagePage& p) { p.images[0] = video(); }, true},
      {"video without playable", [](ImagePage& p) {
         p.images[0] = video();
         // Unset differs from false here: a video must say whether it can be played, and "no" is a
         // valid answer.
         p.images[0].playable.reset();
       }, false},
      {"video without container", [](ImagePage& p) {
         p.images[0] = video();
         // A video needs its container word, although the same word makes a photo invalid in the
         // row "photo with container".
         p.images[0].container.reset();
       }, false},
      {"video container capital", [](ImagePage& p) {
         p.images[0] = video();
         // The word must already be lowercase; it is refused rather than converted.
         p.images[0].container = "MP4";
       }, false},
      {"video container 9", [](ImagePage& p) {
         p.images[0] = video();
         // Nine letters, one more than the eight that a container word may have.
         p.images[0].container = "abcdefghi";
       }, false},
      {"video 31 days", [](ImagePage& p) {
         p.images[0] = video();
         // 31 days of 86,400,000 milliseconds make 2,678,400,000, the longest duration that is
         // still accepted.
         p.images[0].duration_ms = 2678400000ULL;
       }, true},
      {"video longer", [](ImagePage& p) {
         p.images[0] = video();
         // One millisecond beyond the accepted 31 days.
         p.images[0].duration_ms = 2678400001ULL;
       }, false},
      {"empty cursor", [](ImagePage& p) { p.next_cursor = ""; }, false},
      {"cursor 2048", [](ImagePage& p) { p.next_cursor = std::string(2048, 'c'); }, true},
      {"cursor 2049", [](ImagePage& p) { p.next_cursor = std::string(2049, 'c'); }, false},
  };
  for (const auto& c : cases) {
    ImagePage page;
    // The page is made anew for each row, so no change carries over to the next.
    page.images = {photo()};
    c.change(page);
    // The limit of 1 equals the starting page's length, which is why the row that adds a second
    // photo goes over it.
    EXPECT_EQ(encode_images_reply("r", kSession, kSource, page, 1).has_value(), c.ok) << c.name;
    // The same verdict is required of the direct writer, so a rule added to only one route shows
    // up here.
    EXPECT_EQ(write_images_reply("r", kSession, kSource, page, 1).has_value(), c.ok) << c.name;
  }
}

// The reply written straight into text is the tree's text, byte for byte, or refused alike.
TEST(ImagesReply, DirectTextIsTheTreesText) {
  // A video with all optional members set, so each comma and each key position of the direct
  // writer is used.
  ListedImage full = video();
  full.duration_ms = 1500;
  full.size_bytes = 99;
  ListedImage escaped = photo();
  // Quotes need escaping and the accented letter is two bytes long, which compares how the two
  // routes treat both. The revision below may hold a slash, which a file name may not.
  escaped.filename = "Caf\xC3\xA9 \"quoted\" IMG.JPG";
  escaped.revision = "rev/\xE2\x82\xAC";
  ListedImage stopped = video();
  // Makes sure that false is written as a value and not taken for an absent member.
  stopped.playable = false;
  struct Case {
    const char* name;
    std::vector<ListedImage> images;
    std::optional<std::string> cursor;
    std::optional<uint32_t> total;
    bool written;
    // Comes last and has a default, so rows that do not care about the request id can leave it
    // out.
    std::string request_id = "r-1";
  };
  // The total of 0 in the row with escapes matters: it is present and must be written, unlike an
  // unset total.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt, std::nullopt, true},
      {"photo and video", {photo(), full}, std::nullopt, std::nullopt, true},
      {"cursor and total", {full, photo()}, "c-2", 7, true},
      {"escapes and non-ASCII", {escaped}, "c\"\xC3\xA9", 0, true},
      {"not playable", {stopped}, std::nullopt, std::nullopt, true},
      {"request id not UTF-8", {photo()}, std::nullopt, std::nullopt, false, "r-\xFF"},
  };
  for (const auto& c : cases) {
    ImagePage page;
    page.images = c.images;
    page.next_cursor = c.cursor;
    page.total_count = c.total;
    auto tree = encode_images_reply(c.request_id, kSession, kSource, page, 2);
    // The tree route can refuse in the encoder or later in write_json. Both end as a tree_text
    // without a value, which makes it comparable with the direct writer's single result.
    auto tree_text = tree ? write_json(JsonValue(*tree)) : std::unexpected(JsonWriteError::InvalidText);
    auto direct = write_images_reply(c.request_id, kSession, kSource, page, 2);
    // Both routes are held to the expected outcome, not just to each other, so two routes that
    // wrongly refuse alike still fail the test.
    ASSERT_EQ(direct.has_value(), c.written) << c.name;
    ASSERT_EQ(tree_text.has_value(), c.written) << c.name;
    // In rows that expect a refusal neither result holds a text, and there is nothing to compare.
    if (direct) {
      EXPECT_EQ(*direct, *tree_text) << c.name;
    }
  }
}

TEST(MonthsReply, NewestFirstWithoutRepeats) {
  auto reply = encode_months_reply("r", kSession, {"2024-05", "2024-04", "1999-12"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*write_json(JsonValue(*reply)), "{\"months\":[\"2024-05\",\"2024-04\",\"1999-12\"],\"requestId\":\"r\","
                                             "\"sessionId\":\"" + kSession + "\",\"type\":\"months\",\"version\":2}");
  // A library without months is a valid reply with an empty list, not an error.
  EXPECT_TRUE(encode_months_reply("r", kSession, {}).has_value());
  // The repeat and the ascending pair on the next line both break the rule that each month is
  // strictly older than the one before.
  EXPECT_FALSE(encode_months_reply("r", kSession, {"2024-05", "2024-05"}).has_value());
  EXPECT_FALSE(encode_months_reply("r", kSession, {"2024-04", "2024-05"}).has_value());
  EXPECT_FALSE(encode_months_reply("r", kSession, {"2024-13"}).has_value());
  // The encoder adds this prefix itself before checking, so an entry that already has it ends up
  // with two and is refused.
  EXPECT_FALSE(encode_months_reply("r", kSession, {"month:2024-01"}).has_value());
  std::vector<std::string> many;
  // Counts down from 2100-12 to get a list in valid order: the 50 years to 2051 give 600 months
  // and 2050-12 is the 601st. Only the length can then be the cause of the refusal.
  for (int y = 2100; many.size() < 601; --y) {
    for (int m = 12; m >= 1 && many.size() < 601; --m) {
      // Months below 10 get a leading zero, without which the entries would be malformed.
      many.push_back(std::to_string(y) + (m < 10 ? "-0" : "-") + std::to_string(m));
    }
  }
  EXPECT_FALSE(encode_months_reply("r", kSession, many).has_value());
  // Dropping the oldest month leaves 600, exactly the limit.
  many.pop_back();
  EXPECT_TRUE(encode_months_reply("r", kSession, many).has_value());
}

// Each session offers the same folder, so two sessions made here share a destination id, which is
// allowed across sessions.
DiscoveredSession session(const std::string& source_id, const std::string& session_id) {
  return DiscoveredSession{session_id, SourceRef{SourceKind::Computer, source_id}, "Photos",
                           {{DestinationRef{DestinationKind::Folder, "Trips"}, "Trips"}}};
}

TEST(SessionsReply, OnePerSourceOfTheDevice) {
  const std::set<std::string> allowed{"aaa", "bbb"};
  auto reply = encode_sessions_reply("r", allowed, {session("aaa", "session-aaa")});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*write_json(JsonValue(*reply)),
            "{\"requestId\":\"r\",\"sessions\":[{\"destinations\":[{\"destination\":{\"id\":\"Trips\",\"kind\":"
            "\"folder\"},\"name\":\"Trips\"}],\"name\":\"Photos\",\"sessionId\":\"session-aaa\",\"source\":{\"id\":"
            "\"aaa\",\"kind\":\"computer\"}}],\"type\":\"sessions\",\"version\":2}");
  // No open session is also a valid answer.
  EXPECT_TRUE(encode_sessions_reply("r", allowed, {}).has_value());

  struct Case {
    const char* name;
    std::function<void(std::vector<DiscoveredSession>&)> change;
    bool ok;
  } cases[] = {
      {"two sources", [](auto& s) { s.push_back(session("bbb", "session-bbb")); }, true},
      {"same source twice", [](auto& s) { s.push_back(session("aaa", "session-other")); }, false},
      {"same session twice", [](auto& s) { s.push_back(session("bbb", "session-aaa")); }, false},
      {"source not allowed", [](auto& s) { s[0].source.id = "ccc"; }, false},
      {"phone source", [](auto& s) { s[0].source.kind = SourceKind::PhoneLibrary; }, false},
      {"unsafe session id", [](auto& s) { s[0].session_id = ".x"; }, false},
      {"name with slash", [](auto& s) { s[0].name = "a/b"; }, false},
      {"album destination", [](auto& s) { s[0].destinations[0].destination.kind = DestinationKind::Album; }, false},
      {"repeated destination", [](auto& s) { s[0].destinations.push_back(s[0].destinations[0]); }, false},
      {"same destination in two sessions",
       [](auto& s) { s.push_back(session("bbb", "session-bbb")); }, true},
      {"33 destinations",
       [](auto& s) {
         // The 33 ids run from d0 to d32 and are all different, so the row fails for their number
         // and not for a repeat.
         s[0].destinations.clear();
         for (int i = 0; i < 33; ++i) {
           s[0].destinations.push_back({DestinationRef{DestinationKind::Folder, "d" + std::to_string(i)}, "D"});
         }
       },
       false},
      {"9 sessions",
       [](auto& s) {
         // Eight more sessions join the starting one and make nine. Sources and session ids are
         // distinct, so the uniqueness rules are met.
         for (int i = 0; i < 8; ++i) s.push_back(session("x" + std::to_string(i), "s" + std::to_string(i)));
       },
       false},
  };
  // The sources x0 to x7 are allowed for all rows; otherwise the row with nine sessions could be
  // refused for its sources and would not prove the limit.
  std::set<std::string> wide = allowed;
  for (int i = 0; i < 8; ++i) wide.insert("x" + std::to_string(i));
  for (const auto& c : cases) {
    std::vector<DiscoveredSession> sessions{session("aaa", "session-aaa")};
    c.change(sessions);
    EXPECT_EQ(encode_sessions_reply("r", wide, sessions).has_value(), c.ok) << c.name;
  }
  // With no allowed source, a session that is valid in itself is still refused.
  EXPECT_FALSE(encode_sessions_reply("r", {}, {session("aaa", "session-aaa")}).has_value());
}

TEST(BatchResult, AggregateState) {
  // The rows follow the ranking of the states. Applied, needs_attention and in_flight together
  // give "needs_attention"; without it, in_flight wins over applied. An unknown operation next to
  // an applied one gives "partial", but next to a not_applied one "unknown".
  struct Case {
    std::vector<std::string_view> states;
    std::string_view expected;
  } cases[] = {
      {{}, "unknown"},
      {{"applied", "conflict"}, "conflict"},
      {{"unknown", "unknown"}, "unknown"},
      {{"applied", "needs_attention", "in_flight"}, "needs_attention"},
      {{"applied", "in_flight"}, "in_flight"},
      {{"applied", "applied"}, "complete"},
      {{"not_applied"}, "not_applied"},
      {{"applied", "not_applied"}, "partial"},
      {{"applied", "unknown"}, "partial"},
      {{"unknown", "not_applied"}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(aggregate_batch_state(c.states), c.expected);
  EXPECT_EQ(parse_operation_state("in_flight"), "in_flight");
  // "complete" describes a whole batch and is no state of a single operation.
  EXPECT_EQ(parse_operation_state("complete"), std::nullopt);
  EXPECT_EQ(parse_operation_state(std::nullopt), std::nullopt);
}

// Two operations are the fewest that can give a mixed state or arrive in the wrong order. The
// source and the confirmation time play no part in the check.
ApplyBatch two_operation_batch() {
  ApplyBatch batch;
  batch.id = "batch-1";
  batch.session_id = kSession;
  batch.source = SourceRef{SourceKind::Computer, kSource};
  batch.confirmed_at = "2024-05-01T10:00:00Z";
  batch.operations = {PlannedOperation{"op-1", {}}, PlannedOperation{"op-2", {}}};
  return batch;
}

TEST(BatchResult, Validate) {
  const std::string applied =
      "{\"operationId\":\"op-1\",\"state\":\"applied\",\"completedAt\":\"2024-05-01T10:00:05Z\","
      "\"undoToken\":\"tok\",\"undone\":false}";
  const std::string not_applied =
      "{\"operationId\":\"op-2\",\"state\":\"not_applied\",\"completedAt\":null,\"undoToken\":null,\"undone\":false}";
  // Puts together a status text from its parts. The extra text goes in after the operations array
  // and must bring its own comma, as the row with a sixth key does.
  auto status = [&](const std::string& state, const std::string& entries, const std::string& extra = "") {
    return "{\"type\":\"batch_status\",\"sessionId\":\"" + kSession + "\",\"batchId\":\"batch-1\",\"state\":\"" +
           state + "\",\"operations\":[" + entries + "]" + extra + "}";
  };
  // Changes the first match in a copy. If the text is not found, std::string::replace throws on
  // the position, so a mistyped row cannot pass as an unchanged status.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The stated batch state is chosen to fit the entries wherever the row is about something else.
  // With one entry short, for example, "complete" is right for the single applied entry, so it is
  // the count that refuses. Only the row "wrong aggregate" tests the state itself.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"valid", status("partial", applied + "," + not_applied), true},
      {"wrong aggregate", status("complete", applied + "," + not_applied), false},
      {"sixth key", status("partial", applied + "," + not_applied, ",\"x\":1"), false},
      {"one entry short", status("complete", applied), false},
      {"entry sixth key", status("partial", replace(applied, "\"undone\"", "\"x\":1,\"undone\"") + "," + not_applied),
       false},
      {"wrong operation id", status("partial", replace(applied, "op-1", "op-9") + "," + not_applied), false},
      {"operations out of order", status("partial", not_applied + "," + applied), false},
      {"unknown state", status("partial", replace(applied, "\"applied\"", "\"done\"") + "," + not_applied), false},
      {"not applied with time",
       status("partial", applied + "," + replace(not_applied, "\"completedAt\":null",
                                                 "\"completedAt\":\"2024-05-01T10:00:05Z\"")),
       false},
      {"applied without token", status("partial", replace(applied, "\"tok\"", "null") + "," + not_applied), false},
      {"applied with bad time", status("partial", replace(applied, "10:00:05Z", "10:00:05") + "," + not_applied), false},
      {"undone on not applied", status("partial", applied + "," + replace(not_applied, "false", "true")), false},
      {"undone on applied", status("partial", replace(applied, "false", "true") + "," + not_applied), true},
      {"undone not boolean", status("partial", replace(applied, "false", "0") + "," + not_applied), false},
      {"conflict undone",
       status("conflict", applied + "," + replace(replace(not_applied, "not_applied", "conflict"), "false", "true")),
       false},
      {"other batch id", replace(status("partial", applied + "," + not_applied), "batch-1", "batch-2"), false},
      {"other session", replace(status("partial", applied + "," + not_applied), kSession, "session-x"), false},
  };
  const ApplyBatch batch = two_operation_batch();
  for (const auto& c : cases) {
    auto value = parse_json(c.text, JsonParseOptions{});
    // The text must parse, so that a false result below comes from the check and not from
    // malformed JSON.
    ASSERT_TRUE(value.has_value()) << c.name;
    EXPECT_EQ(validate_batch_result(*value->as_object(), batch), c.ok) << c.name;
  }
}

TEST(BatchResult, FieldHelpers) {
  JsonObject empty;
  const std::array<std::string_view, 1> key{"a"};
  // An empty object is refused before its keys are looked at.
  EXPECT_FALSE(has_all_keys(key, empty));
  JsonObject entry;
  entry.put("completedAt", nullptr);
  EXPECT_TRUE(check_applied_field(entry, false, "completedAt", is_rfc3339_utc));
  EXPECT_FALSE(check_applied_field(entry, true, "completedAt", is_rfc3339_utc));
  // A missing key is not the same as null: the entry must hold the key even when the operation was
  // not applied.
  EXPECT_FALSE(check_applied_field(entry, false, "missing", is_rfc3339_utc));
  // A number is neither text nor null, so it fails even where null would have been accepted.
  entry.put("completedAt", JsonValue::u64(1));
  EXPECT_FALSE(check_applied_field(entry, false, "completedAt", is_rfc3339_utc));
}

}  // namespace
}  // namespace brisvale::pairing
