/*
 * Runs reply_preview_ready with hand-made host answers, a manual clock and a real
 * PhonePreviewCache, then reads the JSON body back with parse_json. The fixture's reply helper
 * sends the same request each time, so cases differ only in the answer and the cache. The tests
 * check both sides of a reply: the status and body the phone sees, and what the cache holds
 * afterwards.
 */
#include "pairing/protocol/preview_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "pairing/protocol/json_parse.h"
#include "pairing/protocol/timestamp.h"

namespace brisvale::pairing {
namespace {

constexpr int64_t kNow = 1'765'000'000;
// Previews of at most 64 bytes that live 60 seconds; the size cases and the expected expiry below
// are built on these two numbers.
constexpr PreviewReplyLimits kLimits{64, 60};

// `size` must be at least 3, because the JPEG signature is written by index. The format stays at
// HostPreview's default, which the tests expect to be JPEG.
HostPreview jpeg(size_t size = 16) {
  HostPreview preview;
  preview.bytes.assign(size, 0x11);
  preview.bytes[0] = 0xFF;
  preview.bytes[1] = 0xD8;
  preview.bytes[2] = 0xFF;
  preview.revision = std::string(64, 'a');
  preview.width = 384;
  preview.height = 256;
  return preview;
}

HostPreview webp(std::string_view fourcc = "WEBP") {
  HostPreview preview;
  // The explicit length of 8 keeps the zero bytes; without it the string would end at the first
  // one and `fourcc` would not land at offset 8, where the signature check looks.
  const std::string bytes = std::string("RIFF\x10\0\0\0", 8) + std::string(fourcc) + "VP8 ";
  preview.bytes.assign(bytes.begin(), bytes.end());
  preview.revision = "v1-12-34";
  preview.width = 1;
  preview.height = 1;
  preview.format = PreviewFormat::Webp;
  return preview;
}

// Takes the preview by value and returns it, so a table row can spoil one property of an otherwise
// acceptable preview.
template <typename Change>
HostPreview changed(HostPreview preview, Change change) {
  change(preview);
  return preview;
}

class PreviewReplyTest : public ::testing::Test {
 protected:
  // Without a cache argument the reply goes to the fixture's cache_. Tests that count entries per
  // case or need other bounds pass their own.
  HttpResponse reply(HostPreviewAnswer answer, PhonePreviewCache* cache = nullptr) {
    const PreviewRequest request{"device-1", "folder-1", "req-1", "session-folder-1", image_,
                                 PreviewResolution::Detail};
    return reply_preview_ready(cache ? *cache : cache_, kLimits, clock_, request, std::move(answer));
  }
  // Returns a copy of the object, since the parsed value it lies in ends with this function.
  JsonObject body_of(const HttpResponse& response) {
    auto parsed = parse_json(response.body(), JsonParseOptions{});
    EXPECT_TRUE(parsed.has_value());
    return *parsed->as_object();
  }

  ImageRef image_{{SourceKind::Computer, "folder-1"}, "img-7"};
  platform::ManualClock clock_{kNow};
  PhonePreviewCache cache_{1024, 8};
};

// Limits are tried from both sides: 64 bytes pass and 65 fail, a width of 8192 passes and 8193
// fails, a revision of 256 characters passes and 257 fails. U+0085 is a control character outside
// ASCII, two bytes in UTF-8, so a check of single ASCII bytes would miss it.
TEST_F(PreviewReplyTest, PreviewsFailingTheirChecksAreRefusedAndNotStored) {
  const struct {
    const char* name;
    HostPreview preview;
    bool accepted;
  } cases[] = {
      {"exactly max bytes", jpeg(64), true},
      {"one byte over", jpeg(65), false},
      {"empty", changed(jpeg(), [](HostPreview& p) { p.bytes.clear(); }), false},
      {"FF D8 FE", changed(jpeg(), [](HostPreview& p) { p.bytes[2] = 0xFE; }), false},
      {"two-byte JPEG", changed(jpeg(), [](HostPreview& p) { p.bytes.resize(2); }), false},
      {"webp", webp(), true},
      {"RIFF without WEBP", webp("WAVE"), false},
      {"webp flag on a JPEG", changed(jpeg(), [](HostPreview& p) { p.format = PreviewFormat::Webp; }), false},
      {"width 8192", changed(jpeg(), [](HostPreview& p) { p.width = 8192; }), true},
      {"width 8193", changed(jpeg(), [](HostPreview& p) { p.width = 8193; }), false},
      {"height 0", changed(jpeg(), [](HostPreview& p) { p.height = 0; }), false},
      {"revision of 256", changed(jpeg(), [](HostPreview& p) { p.revision = std::string(256, 'r'); }), true},
      {"revision of 256 two-byte characters",
       changed(jpeg(), [](HostPreview& p) {
         // These are 512 bytes but 256 characters, and they pass: the limit counts characters, not
         // bytes.
         p.revision.clear();
         for (int i = 0; i < 256; ++i) p.revision += "\xC3\xA9";
       }),
       true},
      {"revision of 257", changed(jpeg(), [](HostPreview& p) { p.revision = std::string(257, 'r'); }), false},
      {"revision with a tab", changed(jpeg(), [](HostPreview& p) { p.revision = "a\tb"; }), false},
      {"revision with U+0085", changed(jpeg(), [](HostPreview& p) { p.revision = "a\xC2\x85"; }), false},
      {"empty revision", changed(jpeg(), [](HostPreview& p) { p.revision.clear(); }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each row makes the expected count exactly 1 or 0. Its 1024 bytes hold even
    // the largest row, so a refusal comes from the checks and not from a lack of room.
    PhonePreviewCache cache(1024, 8);
    const HttpResponse response = reply(c.preview, &cache);
    if (c.accepted) {
      EXPECT_EQ(response.result_int(), 200u);
      EXPECT_EQ(cache.totals()->entries, 1u);
    } else {
      EXPECT_EQ(response.result_int(), 503u);
      EXPECT_EQ(*body_of(response).find("code")->as_string(), "unavailable");
      EXPECT_EQ(*body_of(response).find("requestId")->as_string(), "req-1");
      EXPECT_EQ(cache.totals()->entries, 0u);
    }
  }
}

// Only a stale revision leaves 503. A missing poster frame keeps 503 but has its own code, while
// NotFound, Unavailable and no answer at all look the same to the phone.
TEST_F(PreviewReplyTest, HostFailuresMapToTheirCodes) {
  const struct {
    HostPreviewAnswer answer;
    unsigned status;
    const char* code;
  } cases[] = {
      {std::unexpected(HostError::NotFound), 503, "unavailable"},
      {std::unexpected(HostError::Stale), 409, "stale_revision"},
      {std::unexpected(HostError::Unavailable), 503, "unavailable"},
      {std::unexpected(HostError::NoPreviewFrame), 503, "poster_unavailable"},
      {std::nullopt, 503, "unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const HttpResponse response = reply(c.answer);
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(*body_of(response).find("code")->as_string(), c.code);
    EXPECT_EQ(*body_of(response).find("requestId")->as_string(), "req-1");
  }
  // All five replies used the same cache_, so one count at the end covers them.
  EXPECT_EQ(cache_.totals()->entries, 0u);
}

TEST_F(PreviewReplyTest, AnAcceptedPreviewIsCachedAndAnnounced) {
  const HttpResponse first = reply(jpeg(20));
  ASSERT_EQ(first.result_int(), 200u);
  const JsonObject body = body_of(first);
  const std::string preview_id = *body.find("previewId")->as_string();
  EXPECT_EQ(preview_id.size(), 22u);
  EXPECT_EQ(preview_id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The whole key set is pinned, so a new field in the reply must be added here too. The list is
  // alphabetical because the loop takes the keys in the object's own order. Eleven come from the
  // preview object; requestId and version come from the envelope.
  std::vector<std::string> keys;
  for (const auto& [key, value] : body) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"byteLength", "expiresAt", "height", "image", "imageRevision", "mimeType",
                                            "previewId", "requestId", "resolution", "sessionId", "type", "version",
                                            "width"}));
  EXPECT_EQ(*body.find("type")->as_string(), "preview_ready");
  EXPECT_EQ(*body.find("expiresAt")->as_string(), format_rfc3339_utc(kNow + 60));
  // The written-out time guards against a mistake in format_rfc3339_utc, which the line above
  // would not notice as it uses the same function on both sides.
  EXPECT_EQ(*body.find("expiresAt")->as_string(), "2025-12-06T05:47:40Z");
  EXPECT_EQ(*body.find("byteLength")->as_unsigned(), 20u);
  EXPECT_EQ(*body.find("resolution")->as_string(), "detail");
  EXPECT_EQ(*body.find("mimeType")->as_string(), "image/jpeg");
  EXPECT_EQ(*body.find("sessionId")->as_string(), "session-folder-1");
  EXPECT_EQ(*body.find("version")->as_unsigned(), 2u);

  const auto entry = cache_.find(preview_id);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->device_id, "device-1");
  EXPECT_EQ(entry->source_id, "folder-1");
  EXPECT_EQ(entry->expires_at, kNow + 60);
  EXPECT_EQ(*entry->bytes, jpeg(20).bytes);

  // An identical preview gets a second id and a second entry; neither replaces the other.
  const HttpResponse second = reply(jpeg(20));
  const std::string second_id = *body_of(second).find("previewId")->as_string();
  EXPECT_NE(second_id, preview_id);
  EXPECT_TRUE(cache_.find(preview_id).has_value());
  EXPECT_TRUE(cache_.find(second_id).has_value());
}

TEST_F(PreviewReplyTest, ACacheThatCannotTakeThePreviewAnswersUnavailable) {
  // The cache is smaller than the 64 bytes allowed per preview, so 40 bytes pass the preview
  // checks and are refused by the cache itself, while 32 fill it exactly.
  PhonePreviewCache small(32, 8);
  EXPECT_EQ(reply(jpeg(40), &small).result_int(), 503u) << "larger than the whole cache";
  EXPECT_EQ(reply(jpeg(32), &small).result_int(), 200u);
  small.poison_for_test();
  // Evicting the 32 bytes would make room for these 10, so only the poisoned mutex can cause this
  // 503.
  EXPECT_EQ(reply(jpeg(10), &small).result_int(), 503u);
}

}  // namespace
}  // namespace brisvale::pairing
