/*
 * Checks the exact text of outcome records, their round trip and how far reading tolerates missing
 * fields. Records come either from encode_outcome or from hand-written text, the latter for states
 * the writer doesn't produce. No file is touched; the paths and fingerprints are only text here.
 */
#include "desktop/operations/operation_outcome.h"

#include <gtest/gtest.h>

namespace brisvale::desktop {
namespace {

const std::string kFingerprint = "1000;1700000000;0;1700000000.0;0;0;" + std::string(64, 'a');

TEST(OperationOutcome, WritesFieldsInOrderAndRoundTrips) {
  // A trash outcome: it has a receipt and no after fields, so the record goes straight from before
  // to trash_provider.
  OperationOutcome trashed{"2024/a b%.jpg", kFingerprint, std::nullopt, std::nullopt,
                           TrashReceipt{"volume_trash", "/home/u/.local/share/Trash/files/$R0a1b2c.jpg", "$R0a1b2c.jpg",
                                        kFingerprint, true},
                           false};
  const std::string text = encode_outcome(trashed);
  // The percent sign in the path is written as %25, while the spaces and the "$" stay as they are.
  EXPECT_EQ(text,
            "brisvale-outcome-v1\n"
            "before_path=2024/a b%25.jpg\n"
            "before=" + kFingerprint + "\n"
            "trash_provider=volume_trash\n"
            "trash_location=/home/u/.local/share/Trash/files/$R0a1b2c.jpg\n"
            "trash_token=$R0a1b2c.jpg\n"
            "trash_snapshot=" + kFingerprint + "\n"
            "trash_restorable=1\n"
            "recovered=0\n");
  EXPECT_EQ(parse_outcome(text), trashed);
  // Reading and writing again must not change a byte, or a search for a line in a stored record
  // could miss it.
  EXPECT_EQ(encode_outcome(parse_outcome(text).value()), text);

  // An organise outcome has the after pair and no receipt; recovered is true here so that both
  // values of the flag are round-tripped.
  const OperationOutcome organised{"a.jpg", kFingerprint, "Trips/a.jpg", kFingerprint, std::nullopt, true};
  const std::string organised_text = encode_outcome(organised);
  EXPECT_EQ(organised_text,
            "brisvale-outcome-v1\nbefore_path=a.jpg\nbefore=" + kFingerprint + "\nafter_path=Trips/a.jpg\nafter=" +
                kFingerprint + "\nrecovered=1\n");
  EXPECT_EQ(parse_outcome(organised_text), organised);
}

// A record holds the line of its own Trash location, escapes and all, and not that of a location
// that only begins like it.
TEST(OperationOutcome, TrashLocationLineIsFoundOnlyInTheRecordOfThatLocation) {
  // Holds a percent sign and a line break. Unescaped, the break would split the value over two
  // lines and the search below would not match.
  const std::string location = "/t/files/1%\n-a.jpg";
  const OperationOutcome trashed{"a.jpg", kFingerprint, std::nullopt, std::nullopt,
                                 TrashReceipt{"staged", location, "1%\n-a.jpg", kFingerprint, true}, false};
  const std::string text = encode_outcome(trashed);
  EXPECT_NE(text.find(outcome_trash_location_line(location)), std::string::npos);
  // This shorter location is a prefix of the stored one, but its line ends right after "1%25",
  // where the record goes on with the escaped line break.
  EXPECT_EQ(text.find(outcome_trash_location_line("/t/files/1%")), std::string::npos);
  // An outcome without a receipt has no trash_location line, so the search finds nothing.
  EXPECT_EQ(encode_outcome(OperationOutcome{"a.jpg", kFingerprint, std::nullopt, std::nullopt, std::nullopt, false})
                .find(outcome_trash_location_line(location)),
            std::string::npos);
}

TEST(OperationOutcome, ReadsPartialBlocksLeniently) {
  // Has after_path without after and no recovered line. The fingerprint "x" is accepted because
  // parse_outcome doesn't check its format.
  auto half = parse_outcome("brisvale-outcome-v1\nbefore_path=a.jpg\nbefore=x\nafter_path=Trips/a.jpg\n");
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->after_path, std::filesystem::path("Trips/a.jpg"));
  EXPECT_EQ(half->after, std::nullopt);
  EXPECT_FALSE(half->recovered);
  // The writer writes after_path only together with after.
  EXPECT_EQ(encode_outcome(*half), "brisvale-outcome-v1\nbefore_path=a.jpg\nbefore=x\nrecovered=0\n");

  // Four of the five Trash fields are present and trash_restorable is missing, so the receipt is
  // dropped. The recovered flag after the block is still read.
  auto partial_trash = parse_outcome(
      "brisvale-outcome-v1\nbefore_path=a\nbefore=x\ntrash_provider=staged\ntrash_location=/t/x\ntrash_token=x\n"
      "trash_snapshot=s\nrecovered=1\n");
  ASSERT_TRUE(partial_trash.has_value());
  EXPECT_EQ(partial_trash->trash, std::nullopt);
  EXPECT_TRUE(partial_trash->recovered);

  // Each row puts its text into both flags and expects the same result from them; only "1" counts
  // as true.
  struct Case {
    const char* restorable;
    const char* recovered;
    bool expected;
  } flags[] = {{"1", "1", true}, {"0", "0", false}, {"yes", "yes", false}, {"true", "true", false}, {"01", "01", false}};
  for (const auto& f : flags) {
    auto read = parse_outcome(std::string("brisvale-outcome-v1\nbefore_path=a\nbefore=x\ntrash_provider=staged\n"
                                          "trash_location=/t/x\ntrash_token=x\ntrash_snapshot=s\ntrash_restorable=") +
                              f.restorable + "\nrecovered=" + f.recovered + "\n");
    // The receipt must exist even when its flag text is odd: "yes" makes restorable false and does
    // not drop the block.
    ASSERT_TRUE(read && read->trash) << f.restorable;
    EXPECT_EQ(read->trash->restorable, f.expected) << f.restorable;
    EXPECT_EQ(read->recovered, f.expected) << f.recovered;
  }
}

// Leaving out before_path or before makes a record corrupt, and so does the header of an intent
// record above otherwise good fields.
TEST(OperationOutcome, DamagedRecordIsCorrupt) {
  for (const char* text : {"brisvale-outcome-v1\nbefore=x\n", "brisvale-outcome-v1\nbefore_path=a\n",
                           "brisvale-intent-v1\nbefore_path=a\nbefore=x\n", "brisvale-outcome-v1\nbefore_path=%zz\n"}) {
    auto read = parse_outcome(text);
    ASSERT_FALSE(read.has_value()) << text;
    // The error gives the same text for every kind of damage, so a caller can't tell from it which
    // field was at fault.
    EXPECT_EQ(display_operation_error(read.error()), "stored operation data is unreadable: operation outcome");
  }
}

}  // namespace
}  // namespace brisvale::desktop
