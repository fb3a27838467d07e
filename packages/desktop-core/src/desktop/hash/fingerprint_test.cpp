/*
 * Exercises fingerprints against real files in a temporary folder, and their text form without
 * touching the disk. The fixture builds a small photo tree, opens it as the authorized folder and
 * removes it afterwards. Content hashes are checked against blake3_hash over the same bytes in
 * memory. Tests that depend on times set them explicitly after writing, because writing a file
 * moves its last-write time.
 */
#include "desktop/hash/fingerprint.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "desktop/hash/file_hash.h"
#include "platform/dir_fs.h"

namespace brisvale::desktop {
namespace {

namespace fs = std::filesystem;
using Kind = FsSafetyErrorKind;

// 1970-01-01 in file-time ticks, written out here so that a wrong constant in the code under test
// would show up.
constexpr int64_t kEpoch = 116444736000000000;
// The BLAKE3 hash of empty input, which the empty-file check below relies on.
const char kHash[] = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// The i * 7 part repeats every 256 bytes and i / 4096 shifts each 4 KiB block by one, so the data
// repeats after 1 MiB. Neighbouring 256 KiB pieces therefore differ (the first starts with 0, the
// second with 64), and swapping them would change the hash.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) % 256);
  return bytes;
}

class FingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern_text = (fs::temp_directory_path() / "brisvale-hash-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer.
    ASSERT_NE(::mkdtemp(pattern_text.data()), nullptr);
    // Resolves links in the temporary path itself, so that paths built from base_ can be compared
    // with the canonical ones the code returns.
    base_ = fs::canonical(pattern_text);
    fs::create_directories(base_ / "Photos" / "Trips");
    write("Trips/a.jpg", "photo bytes");
    folder_ = *open_authorized_folder(base_ / "Photos");
  }
  void TearDown() override { fs::remove_all(base_); }

  // Replaces existing contents. The temporary stream is closed at the end of the statement, so the
  // bytes are written out before the next call.
  void write(const std::string& relative, std::string_view contents) {
    std::ofstream(base_ / "Photos" / relative, std::ios::binary) << contents;
  }
  // Sets access and last-write time to a whole second; negative values give times before 1970. The
  // creation time cannot be set through this call.
  void set_modified(const std::string& relative, int64_t unix_seconds) {
    const struct timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (base_ / "Photos" / relative).c_str(), times, 0), 0);
  }

  fs::path base_;
  AuthorizedFolder folder_;
};

TEST_F(FingerprintTest, HashesFilesOnBothPathsToTheStandardHash) {
  constexpr size_t kMiB = 1024 * 1024;
  constexpr size_t kPiece = 256 * 1024;
  // Large files are hashed as 256 KiB pieces pushed in aligned groups of at most 64: sizes that
  // leave one piece over, several group sizes, and a partial last chunk.
  for (size_t size : {size_t{0}, size_t{100}, 8 * kMiB - 1, 8 * kMiB, 16 * kMiB, 16 * kMiB + 1, 8 * kMiB + kPiece,
                      8 * kMiB + 3 * kPiece + 5, 24 * kMiB + 3 * kPiece + 5, 32 * kMiB + 2 * kPiece - 1}) {
    // 8 MiB - 1 is the last size on the single-threaded path. 8 MiB + 3 pieces + 5 bytes has 35
    // whole pieces, pushed as 32 and 2, with the last piece and the 5 bytes hashed as the rest. 24
    // MiB + 3 pieces + 5 bytes has 99, pushed as 64, 32 and 2.
    const std::string bytes = pattern(size);
    write("big.bin", bytes);
    auto fingerprint = hash_file_stable(folder_, "big.bin");
    ASSERT_TRUE(fingerprint) << size;
    EXPECT_EQ(fingerprint->size, size);
    EXPECT_EQ(fingerprint->blake3, blake3_hash(bytes)) << size;
  }
  write("empty.jpg", "");
  EXPECT_EQ(fingerprint_hash_hex(*hash_file_stable(folder_, "empty.jpg")), kHash);
}

TEST_F(FingerprintTest, ContentsBeyondTheStatedSizeAreHashed) {
  write("a.bin", pattern(9 * 1024 * 1024));
  auto file = open_file_in_folder(folder_, "a.bin");
  ASSERT_TRUE(file);
  // A size below the threshold takes the small path, but the whole file is still read.
  EXPECT_EQ(*hash_file_contents(file->get(), 10), blake3_hash(pattern(9 * 1024 * 1024)));
}

TEST_F(FingerprintTest, LargeFilesAreHashedToTheirEndWhateverTheStatedSize) {
  constexpr size_t kMiB = 1024 * 1024;
  const std::string bytes = pattern(12 * kMiB + 5);
  write("a.bin", bytes);
  // A stated size below, at and beyond the real one: the large path plans pieces from it, but
  // reads to the end of the file as it is.
  for (uint64_t stated : {uint64_t{9 * kMiB}, uint64_t{12 * kMiB + 5}, uint64_t{16 * kMiB}, uint64_t{1024 * kMiB}}) {
    // Hashing begins at the descriptor's position, so each stated size gets a newly opened file.
    auto file = open_file_in_folder(folder_, "a.bin");
    ASSERT_TRUE(file);
    // Stated as 9 MiB, 36 pieces are planned and the remaining 3 MiB + 5 bytes are read
    // afterwards. Stated as 16 MiB, piece 48 gets just 5 bytes, which marks a short read and sends
    // the whole file through the single pass.
    EXPECT_EQ(*hash_file_contents(file->get(), stated), blake3_hash(bytes)) << stated;
  }
}

TEST_F(FingerprintTest, TakesSizeTimesAndRoundTripsThroughText) {
  set_modified("Trips/a.jpg", 1'700'000'000);
  // The backslash serves as a separator here. The fingerprint keeps the spelling as given, while
  // verify_unchanged below returns the path with the real folder structure.
  auto fingerprint = hash_file_stable(folder_, "Trips\\a.jpg");
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(fingerprint->root, folder_.path);
  EXPECT_EQ(fingerprint->relative, "Trips\\a.jpg");
  EXPECT_EQ(fingerprint->size, 11u);
  EXPECT_EQ(fingerprint->modified, kEpoch + 1'700'000'000LL * 10'000'000);
  ASSERT_TRUE(fingerprint->created);

  const std::string text = format_fingerprint(*fingerprint);
  // 11 is the length of "photo bytes", and the time was set to a whole second, hence 0
  // nanoseconds.
  EXPECT_TRUE(text.starts_with("11;1700000000;0;")) << text;
  auto parsed = parse_file_fingerprint(folder_, "Trips\\a.jpg", text);
  ASSERT_TRUE(parsed);
  // Full equality, root and relative path included; it holds because the text is parsed with the
  // same folder and path, and because whole ticks survive the conversion to nanoseconds.
  EXPECT_EQ(*parsed, *fingerprint);
  EXPECT_EQ(*verify_unchanged(folder_, *parsed), base_ / "Photos" / "Trips" / "a.jpg");
  EXPECT_TRUE(check_unchanged(folder_, *parsed));
}

TEST(FingerprintText, WritesTimesAsUnixSecondsAndNanoseconds) {
  FileFingerprint f;
  f.size = 5;
  f.modified = kEpoch + 15'000'001;  // 1.5000001 s
  f.created = kEpoch + 10'000'001;   // 1 s and 100 ns
  EXPECT_EQ(format_fingerprint(f), std::string("5;1;500000100;1.100;0;0;") + std::string(64, '0'));
  f.created = kEpoch + 15'000'000;
  EXPECT_TRUE(format_fingerprint(f).find(";1.500000000;") != std::string::npos);
  // One tick before the epoch is enough to lose the creation time, which becomes "-"; the
  // last-write time, one second before it, becomes 0;0.
  f.created = kEpoch - 1;
  f.modified = kEpoch - 10'000'000;
  EXPECT_EQ(format_fingerprint(f), std::string("5;0;0;-;0;0;") + std::string(64, '0'));
  f.created.reset();
  EXPECT_TRUE(format_fingerprint(f).find(";-;") != std::string::npos);
}

TEST(FingerprintText, ReadsOnlyWellFormedText) {
  // Parsing uses just the folder's path, so no open directory is needed.
  const AuthorizedFolder folder{"/photos", nullptr};
  const std::string h(kHash);
  auto parse = [&](const std::string& text) { return parse_file_fingerprint(folder, "a.jpg", text); };

  // Also accepted: a leading plus, upper-case hex digits, and any content in the fifth and sixth
  // fields, even none.
  auto read =
      parse("+12;1;1;1.1;anything;;" + std::string("AF1349B9F5F9A1A6A0404DEA36DCC9499BCB25C9ADC112B7CC9A93CAE41F3262"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->root, "/photos");
  EXPECT_EQ(read->relative, "a.jpg");
  EXPECT_EQ(read->size, 12u);
  EXPECT_EQ(read->modified, kEpoch + 10'000'000);
  EXPECT_EQ(read->created, kEpoch + 10'000'000);  // 1 s and 1 ns: the nanosecond is below a tick
  EXPECT_EQ(fingerprint_hash_hex(*read), h);
  EXPECT_EQ(parse("1;0;0;1.100;0;0;" + h)->created, kEpoch + 10'000'001);
  EXPECT_EQ(parse("1;0;0;-;0;0;" + h)->created, std::nullopt);
  EXPECT_EQ(parse("1;0;0;-;0;0;" + h)->modified, kEpoch);
  // The largest 64-bit size and the largest nanosecond count are still valid.
  EXPECT_TRUE(parse("18446744073709551615;0;999999999;0.999999999;0;0;" + h));

  // The refusals come from different steps: the field count, the digit checks, the full stop, the
  // nanosecond limit, the hash length and the time arithmetic. 18446744073709551616 is one past
  // the 64-bit size and 4294967296 one past the 32-bit nanoseconds, so a parser that wrapped would
  // read both as 0.
  const std::string refused[] = {
      "1;0;0;-;0;" + h,                 // six fields
      "1;0;0;-;0;0;0;" + h,             // eight fields
      ";0;0;-;0;0;" + h,                // empty size
      "-1;0;0;-;0;0;" + h,
      "18446744073709551616;0;0;-;0;0;" + h,
      "+;0;0;-;0;0;" + h,               // lone plus sign
      "++1;0;0;-;0;0;" + h,
      " 1;0;0;-;0;0;" + h,
      "1;0;1000000000;-;0;0;" + h,
      "1;;0;-;0;0;" + h,
      "1;0;;-;0;0;" + h,
      "1;0;4294967296;-;0;0;" + h,
      "1;0;0;5;0;0;" + h,               // created without a full stop
      "1;0;0;5.;0;0;" + h,
      "1;0;0;.5;0;0;" + h,
      "1;0;0;5.5.5;0;0;" + h,
      "1;0;0;5.1000000000;0;0;" + h,
      "1;0;0;;0;0;" + h,
      "1;0;0;-;0;0;" + h.substr(1),     // 63 digits
      "1;0;0;-;0;0;" + h + "0",         // 65 digits
      "1;0;0;-;0;0;" + h.substr(1) + "g",
      "1;18446744073709551615;0;-;0;0;" + h,  // the file time leaves the signed range
      "1;922337203685;0;-;0;0;" + h,
  };
  for (const auto& text : refused) {
    auto result = parse(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().kind, Kind::ChangedSinceReview) << text;
  }
}

TEST_F(FingerprintTest, TimesBefore1970NeverMatchAgain) {
  auto fingerprint = hash_file_stable(folder_, "Trips/a.jpg");
  ASSERT_TRUE(fingerprint);
  FileFingerprint old_creation = *fingerprint;
  // Written as "-" and read back as absent, while the fingerprint taken from disk has a creation
  // time, so the two differ.
  old_creation.created = kEpoch - 1;
  auto reread = parse_file_fingerprint(folder_, "Trips/a.jpg", format_fingerprint(old_creation));
  ASSERT_TRUE(reread);
  EXPECT_FALSE(reread->created);
  EXPECT_EQ(verify_unchanged(folder_, *reread).error().kind, Kind::ChangedSinceReview);

  // A last-write time in 1966, which the text can only hold as the epoch itself.
  set_modified("Trips/a.jpg", -100'000'000);
  auto old_write = hash_file_stable(folder_, "Trips/a.jpg");
  ASSERT_TRUE(old_write);
  const std::string text = format_fingerprint(*old_write);
  EXPECT_TRUE(text.starts_with("11;0;0;")) << text;
  auto back = parse_file_fingerprint(folder_, "Trips/a.jpg", text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->modified, kEpoch);
  EXPECT_EQ(check_unchanged(folder_, *back).error().kind, Kind::ChangedSinceReview);
}

TEST_F(FingerprintTest, MatchIgnoresWhereTheFileWasRead) {
  auto through_root = hash_file_stable(folder_, "Trips/a.jpg");
  auto trips = open_subfolder(folder_, "Trips");
  ASSERT_TRUE(trips);
  auto through_trips = hash_file_stable(*trips, "a.jpg");
  ASSERT_TRUE(through_root && through_trips);
  EXPECT_NE(through_root->root, through_trips->root);
  EXPECT_TRUE(fingerprints_match(*through_root, *through_trips));
  // A missing creation time counts as a difference, not as unknown.
  FileFingerprint without_created = *through_trips;
  without_created.created.reset();
  EXPECT_FALSE(fingerprints_match(*through_root, without_created));
}

// A look at the entry alone tells a file of another size or time, but not other bytes of the
// same size and time; a directory is never the file.
TEST_F(FingerprintTest, LooksAsFingerprintedBySizeAndTimeAlone) {
  set_modified("Trips/a.jpg", 1'600'000'000);
  const auto reviewed = *hash_file_stable(folder_, "Trips/a.jpg");
  const auto look = [&](const char* relative) { return *platform::stat_beneath(folder_.dir->get(), relative); };
  EXPECT_TRUE(looks_as_fingerprinted(look("Trips/a.jpg"), reviewed));
  // The same 11 bytes in length. The write moves the last-write time, so the next line puts it
  // back and leaves the contents as the difference.
  write("Trips/a.jpg", "PHOTO BYTES");
  set_modified("Trips/a.jpg", 1'600'000'000);
  EXPECT_TRUE(looks_as_fingerprinted(look("Trips/a.jpg"), reviewed));
  set_modified("Trips/a.jpg", 1'600'000'001);
  EXPECT_FALSE(looks_as_fingerprinted(look("Trips/a.jpg"), reviewed));
  // The time is restored again, so the size alone has to give the change away.
  write("Trips/a.jpg", "photo bytes, longer");
  set_modified("Trips/a.jpg", 1'600'000'000);
  EXPECT_FALSE(looks_as_fingerprinted(look("Trips/a.jpg"), reviewed));
  EXPECT_FALSE(looks_as_fingerprinted(look("Trips"), reviewed));
}

TEST_F(FingerprintTest, VerifyRefusesChangesAndOtherFolders) {
  set_modified("Trips/a.jpg", 1'600'000'000);
  const auto reviewed = *hash_file_stable(folder_, "Trips/a.jpg");

  // Both the root and the file name are wrong; getting OutsideAuthorizedFolder and not a missing
  // file shows that the root is checked first.
  FileFingerprint elsewhere = reviewed;
  elsewhere.root = base_ / "Other";
  elsewhere.relative = "missing.jpg";
  EXPECT_EQ(verify_unchanged(folder_, elsewhere).error().kind, Kind::OutsideAuthorizedFolder);
  FileFingerprint same_root_other_spelling = reviewed;
  same_root_other_spelling.root = (base_ / "Photos").string() + "/";
  EXPECT_TRUE(verify_unchanged(folder_, same_root_other_spelling));

  // Same size and times, other contents: only the hash tells.
  write("Trips/a.jpg", "PHOTO BYTES");
  set_modified("Trips/a.jpg", 1'600'000'000);
  EXPECT_EQ(verify_unchanged(folder_, reviewed).error().kind, Kind::ChangedSinceReview);

  // A missing file surfaces as the I/O error from the attempt to reach it, not as
  // ChangedSinceReview, so callers can tell the two apart.
  fs::remove(base_ / "Photos" / "Trips" / "a.jpg");
  auto gone = verify_unchanged(folder_, reviewed);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is_io_kind(platform::OsErrorKind::NotFound));
}

TEST_F(FingerprintTest, RefusesWhatHashingMustNotOpen) {
  // The link points to a regular file inside the same folder and is still refused.
  fs::create_symlink(base_ / "Photos" / "Trips" / "a.jpg", base_ / "Photos" / "link.jpg");
  // Opening a pipe for reading normally waits for a writer, and there is none here, so an open
  // that waited would hang the test.
  ASSERT_EQ(::mkfifo((base_ / "Photos" / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(hash_file_stable(folder_, "link.jpg").error().kind, Kind::LinkNotAllowed);
  EXPECT_EQ(hash_file_stable(folder_, "pipe.jpg").error().kind, Kind::NotAFile);
  EXPECT_EQ(hash_file_stable(folder_, "Trips").error().kind, Kind::NotAFile);
  // The path leads back to an existing file in the folder, but the ".." part alone makes it
  // invalid.
  EXPECT_EQ(hash_file_stable(folder_, "../Photos/Trips/a.jpg").error().kind, Kind::InvalidRelativePath);
}

// Another program keeps changing the file's last-write time while it is hashed.
TEST_F(FingerprintTest, FileChangedWhileHashedIsNoticed) {
  // 24 MiB takes the multi-threaded path and gives the other thread time to act between the two
  // metadata looks.
  write("video.mp4", pattern(24 * 1024 * 1024));
  const fs::path path = base_ / "Photos" / "video.mp4";
  std::atomic<bool> stop{false};
  std::atomic<int64_t> touches{0};
  std::thread toucher([&] {
    // The second advances on each round, so a touch between the two looks leaves a different time
    // and not the same one again.
    for (int64_t second = 1'000'000'000; !stop.load(); ++second) {
      const struct timespec times[2] = {{second, 0}, {second, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
      touches.fetch_add(1);
    }
  });
  while (touches.load() == 0) std::this_thread::yield();
  bool noticed = false;
  // One attempt can miss, since no touch has to fall between its two looks; a single noticed
  // change is enough.
  for (int attempt = 0; attempt < 20 && !noticed; ++attempt) {
    auto result = hash_file_stable(folder_, "video.mp4");
    noticed = !result && result.error().kind == Kind::ChangedSinceReview;
  }
  // The loop ends only through this flag, and the thread must be joined before its object is
  // destroyed, as destroying a joinable std::thread terminates the process.
  stop = true;
  toucher.join();
  EXPECT_TRUE(noticed);
}

}  // namespace
}  // namespace brisvale::desktop
