/*
 * Checks planning, validation and the record text of intents against two real folders in a
 * temporary directory. The tests plan an intent, compare its record or error text exactly, and
 * read records back, including hand-written damaged ones. The photos named here are never created,
 * which shows that planning and reading work from the path and fingerprint text alone.
 */
#include "desktop/operations/operation_intent.h"

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace brisvale::desktop {
namespace {

namespace fs = std::filesystem;
using Kind = FsSafetyErrorKind;

// Seven fields separated by semicolons; the damaged record with six fields below is refused for
// being one short.
const std::string kBefore = "1000;1700000000;500;1690000000.100;0;0;" + std::string(64, 'b');

// Opens Pictures as the folder under test and Other as a second root, used for a record that
// belongs to another folder.
class OperationIntentTest : public ::testing::Test {
 protected:
  // The directories must exist before they are opened. A failed ASSERT here ends the set-up, and
  // GoogleTest then skips the test body.
  void SetUp() override {
    auto dir = platform::TempDir::create("intent-");
    ASSERT_TRUE(dir.has_value());
    dir_.emplace(std::move(*dir));
    fs::create_directories(dir_->path() / "Pictures");
    fs::create_directories(dir_->path() / "Other");
    folder_ = open_authorized_folder(dir_->path() / "Pictures").value();
    other_ = open_authorized_folder(dir_->path() / "Other").value();
  }

  // A fingerprint as read back from kBefore for the relative path.
  FileFingerprint file(const fs::path& relative) const {
    // The value() call throws if the fingerprint can't be read, so a wrong kBefore fails the test
    // at once instead of giving a misleading error later.
    return parse_file_fingerprint(folder_, relative, kBefore).value();
  }

  // Put into expected records as it is, which holds as long as the temporary path needs no
  // escaping, for example contains no percent sign.
  std::string root_text() const { return folder_.path.native(); }

  // Optional because the directory is only created in SetUp. Declared before the folders, it is
  // destroyed after them.
  std::optional<platform::TempDir> dir_;
  AuthorizedFolder folder_, other_;
};

std::string error_text(const OperationError& error) { return display_operation_error(error); }

TEST_F(OperationIntentTest, OrganiseRecordIsSixLinesAndRoundTrips) {
  auto intent = plan_organise(file("IMG_0001.JPG"), "Trips");
  ASSERT_TRUE(intent.has_value());
  const std::string text = encode_intent(*intent, folder_);
  // The whole text is compared, so a changed field name or order fails here; records already
  // stored depend on both.
  EXPECT_EQ(text, "brisvale-intent-v1\nroot=" + root_text() + "\nsource=IMG_0001.JPG\nbefore=" + kBefore +
                      "\naction=organise\ndestination=Trips\n");
  EXPECT_EQ(parse_intent(text, folder_), intent);
  EXPECT_EQ(organise_target(*intent), fs::path("Trips/IMG_0001.JPG"));
}

TEST_F(OperationIntentTest, TrashRecordRoundTripsNamesWithSeparatorsAndPercent) {
  auto intent = plan_trash(file("2024/100%=;x.jpg"));
  ASSERT_TRUE(intent.has_value());
  const std::string text = encode_intent(*intent, folder_);
  // Only the percent sign is escaped, as %25. The "=" in the name stays, so a reader must split
  // the line at its first "=" to get the full value back.
  EXPECT_NE(text.find("\nsource=2024/100%25=;x.jpg\n"), std::string::npos);
  EXPECT_NE(text.find("\naction=trash\n"), std::string::npos);
  EXPECT_EQ(text.find("destination"), std::string::npos);
  EXPECT_EQ(parse_intent(text, folder_), intent);
  // Writing what was read must give the same bytes, since a plan is compared by its record text.
  EXPECT_EQ(encode_intent(parse_intent(text, folder_).value(), folder_), text);
  EXPECT_EQ(organise_target(*intent), std::nullopt);
}

// The backslash row shows that "\" separates folders like "/" does. The row with the byte FF
// passes the file name check and is stopped by the UTF-8 check after it.
TEST_F(OperationIntentTest, ValidationRefusals) {
  struct Case {
    const char* source;
    std::optional<std::string> destination;  // none: trash
    std::string expected;                    // display text of the error, empty when accepted
  } cases[] = {
      {"a.jpg", std::nullopt, ""},
      {"a.jpg", "Trips", ""},
      {"2024/a.jpg", "Trips", ""},
      {"Trips/a.jpg", "Trips", "invalid operation: file is already in that folder"},
      {"Trips\\a.jpg", "Trips", "invalid operation: file is already in that folder"},
      {"Trips//./a.jpg", "Trips", "invalid operation: file is already in that folder"},
      {"", std::nullopt, "invalid operation: source has no file name"},
      {"Trips/..", std::nullopt, "invalid operation: source has no file name"},
      {"con.jpg", std::nullopt, "filesystem safety check failed: InvalidFilename"},
      {"photo.", std::nullopt, "filesystem safety check failed: InvalidFilename"},
      {"bad\xFF.jpg", std::nullopt, "invalid operation: source path must be UTF-8"},
      {"a.jpg", "Trips/2024", "filesystem safety check failed: InvalidFilename"},
      {"a.jpg", "aux", "filesystem safety check failed: InvalidFilename"},
  };
  for (const auto& c : cases) {
    // A case without a destination goes through plan_trash, so its row tests only the checks on
    // the source.
    auto planned = c.destination ? plan_organise(file(c.source), *c.destination) : plan_trash(file(c.source));
    EXPECT_EQ(planned ? "" : error_text(planned.error()), c.expected) << c.source;
  }
  // Organise without a destination passes like Trash and has no target.
  const OperationIntent bare{file("a.jpg"), IntentAction{IntentActionKind::Organise, std::nullopt}};
  // Built by hand because plan_organise always fills in the destination; only a record without
  // that line leads to this state.
  EXPECT_TRUE(validate_operation(bare).has_value());
  EXPECT_EQ(organise_target(bare), std::nullopt);
}

TEST_F(OperationIntentTest, ReadingDamagedRecords) {
  const std::string head = "brisvale-intent-v1\nroot=" + root_text() + "\n";
  // A complete, readable record. Adding "note=%0a" to it makes the whole text unreadable, although
  // no code here asks for a field of that name.
  const std::string good = head + "source=a.jpg\nbefore=" + kBefore + "\naction=trash\n";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"CR LF line ends", "brisvale-intent-v1\r\nroot=" + root_text() + "\r\nsource=a.jpg\r\n",
       "stored operation data is unreadable: operation intent"},
      {"header only", "brisvale-intent-v1", "stored operation data is unreadable: operation intent"},
      {"no source", head + "before=" + kBefore + "\naction=trash\n",
       "stored operation data is unreadable: operation intent"},
      {"no before", head + "source=a.jpg\naction=trash\n", "stored operation data is unreadable: operation intent"},
      {"capital action", head + "source=a.jpg\nbefore=" + kBefore + "\naction=Trash\n",
       "stored operation data is unreadable: operation intent"},
      {"no action", head + "source=a.jpg\nbefore=" + kBefore + "\n",
       "stored operation data is unreadable: operation intent"},
      {"bad escape", good + "note=%0a\n", "stored operation data is unreadable: operation intent"},
      {"other folder with damaged before",
       "brisvale-intent-v1\nroot=" + other_.path.native() + "\nsource=a.jpg\nbefore=1;2\naction=trash\n",
       "filesystem safety check failed: OutsideAuthorizedFolder"},
      {"six fingerprint fields", head + "source=a.jpg\nbefore=1000;1;0;-;0;" + std::string(64, 'b') + "\naction=trash\n",
       "filesystem safety check failed: ChangedSinceReview"},
      {"empty source", head + "source=\nbefore=" + kBefore + "\naction=trash\n",
       "invalid operation: source has no file name"},
      {"source ending in ..", head + "source=a/..\nbefore=" + kBefore + "\naction=trash\n",
       "invalid operation: source has no file name"},
  };
  // The row for the other folder also has a damaged fingerprint and must still report the folder,
  // which fixes the order of the checks in parse_intent. The rows with source "" and "a/.." read
  // well as records and fail only in validate_operation.
  for (const auto& c : cases) {
    auto read = parse_intent(c.text, folder_);
    // ASSERT rather than EXPECT, because calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(error_text(read.error()), c.expected) << c.name;
  }
}

TEST_F(OperationIntentTest, FirstFieldCountsAndExtraFieldsAreIgnored) {
  // Has a second root, a blank line and a destination on a trash action. Reading succeeds because
  // the first root counts, the blank line is skipped and trash leaves the destination alone.
  const std::string text = "brisvale-intent-v1\nroot=" + root_text() + "\nroot=/elsewhere\nsource=a.jpg\n\nbefore=" +
                           kBefore + "\naction=trash\ndestination=Trips\n";
  auto read = parse_intent(text, folder_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->action, (IntentAction{IntentActionKind::Trash, std::nullopt}));
  EXPECT_EQ(read->file.relative, fs::path("a.jpg"));
  EXPECT_EQ(read->file.root, folder_.path);

  // The root ends in an extra "/" and still matches the folder, because roots are compared by
  // components. The missing destination is accepted and leaves the intent without a target.
  auto organise = parse_intent("brisvale-intent-v1\nroot=" + root_text() + "/\nsource=a.jpg\nbefore=" + kBefore +
                                   "\naction=organise\n",
                               folder_);
  ASSERT_TRUE(organise.has_value());
  EXPECT_EQ(organise->action, (IntentAction{IntentActionKind::Organise, std::nullopt}));
  EXPECT_EQ(organise_target(*organise), std::nullopt);
}

}  // namespace
}  // namespace brisvale::desktop
