/*
 * Captures the size, times and BLAKE3 hash of a file inside an authorized folder, turns that state
 * into text and back, and decides whether the file still has it. Taking a state runs on one open
 * descriptor: metadata, then contents, then metadata again, and a difference between the two looks
 * discards the hash. A later check repeats that whole capture and compares the result with the
 * stored state. Times are signed file-time ticks in memory and become Unix seconds and nanoseconds
 * just for the text form.
 */
#include "desktop/hash/fingerprint.h"

#include <charconv>
#include <limits>
#include <vector>

#include "desktop/hash/file_hash.h"
#include "desktop/safety/relative_path.h"
#include "platform/bytes.h"
#include "platform/dir_fs.h"
#include "platform/file_time.h"
#include "platform/try.h"
#include "platform/utf8.h"

namespace brisvale::desktop {
namespace {

// Signed, so that it can be compared with, subtracted from and added to the signed file times
// without an unsigned conversion.
constexpr int64_t kUnixEpoch = static_cast<int64_t>(platform::kFileTimeUnixEpoch);
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr uint32_t kMaxNanoseconds = 999'999'999;

FsSafetyError changed() { return FsSafetyError::of(FsSafetyErrorKind::ChangedSinceReview); }

int64_t file_time(const platform::UnixTime& t) {
  const uint64_t ticks = platform::file_time_from_unix(t.seconds, t.nanoseconds);
  // A tick count above the signed range is held at the maximum; a plain cast would make it
  // negative.
  return ticks > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(ticks);
}

// The metadata compared before and after hashing; the defaulted equality covers all three members.
struct Taken {
  uint64_t size;
  int64_t modified;
  int64_t created;
  bool operator==(const Taken&) const = default;
};

// Works on the descriptor, so both looks concern the file that was opened, even if its path is
// given to another file meanwhile.
FsResult<Taken> take_metadata(int fd) {
  const platform::EntryStat st = BRISVALE_TRY_MAP(platform::stat_fd(fd), FsSafetyError::io);
  if (st.type != platform::EntryType::Regular) return std::unexpected(FsSafetyError::of(FsSafetyErrorKind::NotAFile));
  return Taken{st.size, file_time(st.modified), file_time(st.created)};
}

// Unix seconds and sub-second nanoseconds of a file time at or after the epoch.
struct UnixParts {
  uint64_t seconds;
  uint64_t nanoseconds;
};
std::optional<UnixParts> unix_parts(int64_t file_time) {
  // A negative difference would wrap to a huge number in the unsigned casts below, so earlier
  // times yield no value.
  if (file_time < kUnixEpoch) return std::nullopt;
  const int64_t since = file_time - kUnixEpoch;
  return UnixParts{static_cast<uint64_t>(since / kTicksPerSecond),
                   static_cast<uint64_t>(since % kTicksPerSecond) * 100};
}

// One or more ASCII digits after at most one leading "+", fitting T.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  // One plus sign is dropped; in "++1" the second one stays and fails the digit check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a number too large for T as an error, so it is refused and does not wrap.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The second text is a count of nanoseconds, not decimal places: "1" and "100" mean 1 s and 100
// ns, one tick. Nanoseconds below a full tick are dropped by the division by 100.
std::optional<int64_t> file_time_from_text(std::string_view seconds_text, std::string_view nanos_text) {
  const auto seconds = parse_decimal<uint64_t>(seconds_text);
  const auto nanos = parse_decimal<uint32_t>(nanos_text);
  if (!seconds || !nanos || *nanos > kMaxNanoseconds) return std::nullopt;
  int64_t ticks = 0;
  // Must come before the signed cast, which would turn larger values negative and let them through
  // the multiplication.
  if (*seconds > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  if (__builtin_mul_overflow(static_cast<int64_t>(*seconds), kTicksPerSecond, &ticks)) return std::nullopt;
  if (__builtin_add_overflow(ticks, static_cast<int64_t>(*nanos / 100), &ticks)) return std::nullopt;
  // Needed even when the product fits: 922337203685 seconds give 9223372036850000000 ticks, within
  // the signed range, but adding the epoch offset leaves it.
  if (__builtin_add_overflow(ticks, kUnixEpoch, &ticks)) return std::nullopt;
  return ticks;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes exactly 64 hex digits of either case, high digit first: "af" becomes 10 * 16 + 15 = 175.
std::optional<Blake3Hash> parse_hash(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Blake3Hash hash{};
  for (size_t i = 0; i < hash.size(); ++i) {
    const int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    hash[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return hash;
}

// Empty fields are kept, so the field count is one more than the number of semicolons; an empty
// text gives one empty field.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t semicolon = text.find(';');
    fields.push_back(text.substr(0, semicolon));
    if (semicolon == std::string_view::npos) return fields;
    text.remove_prefix(semicolon + 1);
  }
}

}  // namespace

FsResult<FileFingerprint> hash_file_stable(const AuthorizedFolder& folder,
                                           const std::filesystem::path& relative) {
  // This call counts for its refusals; the resolved path is dropped and the file is opened by its
  // relative path.
  BRISVALE_TRY(resolve_in_folder(folder, relative, AllowEmpty::No));
  const platform::UniqueFd file = BRISVALE_TRY(open_file_in_folder(folder, relative));
  const Taken before = BRISVALE_TRY(take_metadata(file.get()));
  const Blake3Hash hash = BRISVALE_TRY_MAP(hash_file_contents(file.get(), before.size), FsSafetyError::io);
  const Taken after = BRISVALE_TRY(take_metadata(file.get()));
  // A difference means the hash may mix bytes from before and after a write.
  if (after != before) return std::unexpected(changed());
  return FileFingerprint{folder.path, relative, before.size, before.modified, hash, before.created};
}

std::string format_fingerprint(const FileFingerprint& fingerprint) {
  std::string text = std::to_string(fingerprint.size) + ";";
  // A time before 1970 is written as 0;0 here, while a creation time before 1970 becomes "-"
  // below.
  const auto modified = unix_parts(fingerprint.modified).value_or(UnixParts{0, 0});
  text += std::to_string(modified.seconds) + ";" + std::to_string(modified.nanoseconds) + ";";
  const auto created = fingerprint.created ? unix_parts(*fingerprint.created) : std::nullopt;
  // The nanoseconds are not padded with zeros: 1 s and 100 ns is "1.100", and half a second past 1
  // s is "1.500000000". The parser reads them the same way.
  text += created ? std::to_string(created->seconds) + "." + std::to_string(created->nanoseconds) : "-";
  text += ";0;0;";
  text += fingerprint_hash_hex(fingerprint);
  return text;
}

FsResult<FileFingerprint> parse_file_fingerprint(const AuthorizedFolder& folder,
                                                 const std::filesystem::path& relative,
                                                 std::string_view text) {
  const auto fields = split_fields(text);
  if (fields.size() != 7) return std::unexpected(changed());

  std::optional<int64_t> created;
  if (fields[3] != "-") {
    // Splits at the first full stop; a second one lands in the nanoseconds and fails the digit
    // check.
    const size_t dot = fields[3].find('.');
    if (dot == std::string_view::npos) return std::unexpected(changed());
    created = file_time_from_text(fields[3].substr(0, dot), fields[3].substr(dot + 1));
    if (!created) return std::unexpected(changed());
  }
  const auto modified = file_time_from_text(fields[1], fields[2]);
  const auto hash = parse_hash(fields[6]);
  const auto size = parse_decimal<uint64_t>(fields[0]);
  if (!modified || !hash || !size) return std::unexpected(changed());
  return FileFingerprint{folder.path, relative, *size, *modified, *hash, created};
}

// An absent creation time equals only another absent one, so a fingerprint read from "-" cannot
// match one taken from disk.
bool fingerprints_match(const FileFingerprint& a, const FileFingerprint& b) {
  return a.size == b.size && a.modified == b.modified && a.created == b.created && a.blake3 == b.blake3;
}

bool looks_as_fingerprinted(const platform::EntryStat& entry, const FileFingerprint& fingerprint) {
  return entry.type == platform::EntryType::Regular && entry.size == fingerprint.size &&
         file_time(entry.modified) == fingerprint.modified;
}

std::string fingerprint_hash_hex(const FileFingerprint& fingerprint) {
  return platform::hex_lower(fingerprint.blake3);
}

FsResult<std::filesystem::path> verify_unchanged(const AuthorizedFolder& folder,
                                                 const FileFingerprint& expected) {
  // Compared before the disk is touched, so a fingerprint from another root is refused without
  // reading the file. Comparing by components lets a trailing slash pass.
  if (!paths_equal_by_components(expected.root, folder.path)) {
    return std::unexpected(FsSafetyError::of(FsSafetyErrorKind::OutsideAuthorizedFolder));
  }
  const FileFingerprint actual = BRISVALE_TRY(hash_file_stable(folder, expected.relative));
  if (!fingerprints_match(actual, expected)) return std::unexpected(changed());
  return resolve_in_folder(folder, expected.relative, AllowEmpty::No);
}

FsResult<void> check_unchanged(const AuthorizedFolder& folder, const FileFingerprint& expected) {
  BRISVALE_TRY(verify_unchanged(folder, expected));
  return {};
}

}  // namespace brisvale::desktop
