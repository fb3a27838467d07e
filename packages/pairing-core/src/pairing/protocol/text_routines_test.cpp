/*
 * Checks the small text routines of the protocol against tables of fixed inputs and answers: UTC
 * timestamps, byte ranges, HLS asset names and secret hashes. The tests share no state, and the
 * rows sit mostly at the edges where a routine changes its answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "pairing/protocol/media_names.h"
#include "pairing/protocol/secret_hash.h"
#include "pairing/protocol/timestamp.h"
#include "platform/bytes.h"
#include "platform/utf8.h"

namespace brisvale::pairing {
namespace {

TEST(Timestamp, FormatsUtcSeconds) {
  // Years -9999 to 9999 are formatted; one second beyond either end falls back to the text of
  // second 0. A minus sign counts towards the four-character width, so year -1 is written -001.
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1714558830, "2024-05-01T10:20:30Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "1970-01-01T00:00:00Z"},
      {INT64_MAX, "1970-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, "-001-12-31T23:59:59Z"},
      {-61987248000, "0005-09-14T00:00:00Z"},
      {-377705116800, "-9999-01-01T00:00:00Z"},
      {-377705116801, "1970-01-01T00:00:00Z"},
      {INT64_MIN, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.seconds), c.text) << c.seconds;
}

TEST(ByteRange, ParsesOneRangeCutToTheWindow) {
  constexpr uint64_t kMiB = 1024 * 1024;
  // Range ends are inclusive and are cut to both the size and the window. "bytes=-100" of 1000
  // bytes starts at 900 and, with a window of 16, ends at 915. A window of 0 still yields one
  // byte. Numbers may have 19 digits but not 20, even when leading zeros keep the value at 1.
  struct Case {
    std::optional<std::string> header;
    uint64_t size, window;
    std::optional<ByteRange> expected;
  } cases[] = {
      {std::nullopt, 0, 16 * kMiB, std::nullopt},
      {"bytes=0-0", 0, 16 * kMiB, std::nullopt},
      {std::nullopt, 100, 16 * kMiB, ByteRange{0, 99}},
      {std::nullopt, 50 * kMiB, 16 * kMiB, ByteRange{0, 16 * kMiB - 1}},
      {"bytes=0-0", 100, 16, ByteRange{0, 0}},
      {"bytes=5-2", 100, 16, std::nullopt},
      {"bytes=100-", 100, 16, std::nullopt},
      {"bytes=99-", 100, 16, ByteRange{99, 99}},
      {"bytes=0-999", 100, 1000, ByteRange{0, 99}},
      {"bytes=-0", 100, 16, std::nullopt},
      {"bytes=-500", 100, 1000, ByteRange{0, 99}},
      {"bytes=-100", 1000, 16, ByteRange{900, 915}},
      {"bytes=-", 100, 16, std::nullopt},
      {"bytes=", 100, 16, std::nullopt},
      {"bytes", 100, 16, std::nullopt},
      {" \tbytes= 10 - 20 \xC2\xA0", 100, 1000, ByteRange{10, 20}},
      {"Bytes=10-20", 100, 16, std::nullopt},
      {"bytes =10-20", 100, 16, std::nullopt},
      {"bytes=+10-20", 100, 16, std::nullopt},
      {"bytes=0x10-20", 100, 16, std::nullopt},
      {"bytes=0-10,20-30", 100, 16, std::nullopt},
      {"bytes=10", 100, 16, std::nullopt},
      {"bytes=00000000000000000001-", 100, 16, std::nullopt},  // 20 digits
      {"bytes=0000000000000000001-", 100, 16, ByteRange{1, 16}},  // 19 digits
      {"bytes=9999999999999999999-", 100, 16, std::nullopt},
      {"bytes=10-20", 100, 0, ByteRange{10, 10}},
      {"bytes=10-", UINT64_MAX, UINT64_MAX, ByteRange{10, UINT64_MAX - 1}},  // saturating window
      {"bytes=1-2-3", 100, 16, std::nullopt},
  };
  for (const auto& c : cases) {
    // The view points into the row's own string, which outlives the call.
    std::optional<std::string_view> header;
    if (c.header) header = *c.header;
    auto range = parse_byte_range(header, c.size, c.window);
    // Stops the test unless both sides agree on having a range, so the expected value can be read
    // below whenever range is set.
    ASSERT_EQ(range.has_value(), c.expected.has_value()) << c.header.value_or("(none)") << " size " << c.size;
    if (range) {
      EXPECT_EQ(*range, *c.expected) << c.header.value_or("(none)");
    }
  }
}

TEST(HlsAssetName, NamesThePlaylistOrASegment) {
  // Names match by exact case, and a segment number has one to six digits with leading zeros
  // allowed: 000007.ts is segment 7, while the seven digits of 1234567.ts are refused. An Invalid
  // result carries the number 0.
  struct Case {
    std::string name;
    HlsAsset expected;
  } cases[] = {
      {"index.m3u8", {HlsAssetKind::Playlist, 0}},
      {"INDEX.M3U8", {HlsAssetKind::Invalid, 0}},
      {"index.m3u", {HlsAssetKind::Invalid, 0}},
      {"index.m3u8 ", {HlsAssetKind::Invalid, 0}},
      {"0.ts", {HlsAssetKind::Segment, 0}},
      {"000007.ts", {HlsAssetKind::Segment, 7}},
      {"123456.ts", {HlsAssetKind::Segment, 123456}},
      {"1234567.ts", {HlsAssetKind::Invalid, 0}},
      {".ts", {HlsAssetKind::Invalid, 0}},
      {"-1.ts", {HlsAssetKind::Invalid, 0}},
      {"+1.ts", {HlsAssetKind::Invalid, 0}},
      {"1.TS", {HlsAssetKind::Invalid, 0}},
      {"a1.ts", {HlsAssetKind::Invalid, 0}},
      {"", {HlsAssetKind::Invalid, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hls_asset_name(c.name), c.expected) << c.name;
}

std::string hex(const Sha256Digest& d) {
  return platform::hex_lower(d);
}

// The same secret is hashed under both purposes and must give different digests, so a stored token
// hash cannot match a credential.
TEST(SecretHash, FixedPrefixAndLabels) {
  EXPECT_EQ(kPairingSecretPrefix.size(), 26u);
  EXPECT_EQ(pairing_secret_label(PairingSecretPurpose::InvitationToken).size(), 10u);
  EXPECT_EQ(pairing_secret_label(PairingSecretPurpose::DeviceCredential).size(), 10u);
  // Stored hashes depend on these exact values; they must never change.
  EXPECT_EQ(hex(hash_pairing_secret(PairingSecretPurpose::InvitationToken, "tok-123")),
            "cede112e4cd43d2119b6dff94115c12dbd9b48d6245d9538058d68b3b2d58f52");
  EXPECT_EQ(hex(hash_pairing_secret(PairingSecretPurpose::DeviceCredential, "tok-123")),
            "19d359bf9c9e9ad609e5215e4dea417ba5aac716bf82efbb36a6eb38a5e74281");
  EXPECT_EQ(hex(hash_pairing_secret(PairingSecretPurpose::InvitationToken, "")),
            "f397978b2a24d411aa3d1da30d9c2d5142aa577b80f31af1389002e149e7eaae");
}

// The expected text is the well-known SHA-256 test vector for "abc", which shows that the bytes
// are hashed with no prefix, unlike secrets.
TEST(SecretHash, CertificateFingerprintIsLowerHexSha256) {
  const std::string der = "abc";
  const std::string fingerprint =
      fingerprint_certificate(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  EXPECT_EQ(fingerprint, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace brisvale::pairing
