// File fingerprints: the reviewed state of a file (size, last-write time, creation time and the
// BLAKE3 hash of its contents), taken so that a file changing while it is hashed is noticed, its
// seven-field text form for stored records, and the checks that a file is still as reviewed.
//
// Times are Windows file times (100-nanosecond ticks since 1601-01-01 UTC), as stored records
// keep them. The text form keeps Unix seconds and nanoseconds; times before 1970 do not survive
// it, so such a fingerprint never matches its file again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/hash/blake3_hasher.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::desktop {

struct FileFingerprint {
  std::filesystem::path root;      // the path of the folder the file was read through
  std::filesystem::path relative;  // exactly as the caller passed it
  uint64_t size = 0;
  int64_t modified = 0;
  Blake3Hash blake3{};
  // Present whenever the fingerprint was taken from disk; absent only when read from a text
  // whose creation field is "-".
  std::optional<int64_t> created;

  bool operator==(const FileFingerprint&) const = default;
};

// Resolves, opens and hashes the file, and checks that its size and times did not change while
// it was read (ChangedSinceReview otherwise).
FsResult<FileFingerprint> hash_file_stable(const AuthorizedFolder& folder,
                                           const std::filesystem::path& relative);

// "size;seconds;nanoseconds;created;0;0;hash".
std::string format_fingerprint(const FileFingerprint& fingerprint);

// Reads the text form back; root is the folder's path and relative the given path. Any text that
// cannot be read gives ChangedSinceReview, as a file that changed would.
FsResult<FileFingerprint> parse_file_fingerprint(const AuthorizedFolder& folder,
                                                 const std::filesystem::path& relative,
                                                 std::string_view text);

// Size, modified, created and hash are equal; where the file lives is not compared.
bool fingerprints_match(const FileFingerprint& a, const FileFingerprint& b);

// Whether the entry is a regular file of the fingerprint's size and last-write time: the file as
// it was fingerprinted, as far as a look that reads none of its bytes can tell.
bool looks_as_fingerprinted(const platform::EntryStat& entry, const FileFingerprint& fingerprint);

std::string fingerprint_hash_hex(const FileFingerprint& fingerprint);

// The file's canonical path when it is still exactly as fingerprinted through this folder.
FsResult<std::filesystem::path> verify_unchanged(const AuthorizedFolder& folder,
                                                 const FileFingerprint& expected);
FsResult<void> check_unchanged(const AuthorizedFolder& folder, const FileFingerprint& expected);

}  // namespace brisvale::desktop
