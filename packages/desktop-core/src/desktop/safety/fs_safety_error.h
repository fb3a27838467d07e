// FsSafetyError: the error of every granted-folder, path, hashing and fingerprint operation.
//
// The variant and, for Io, the operating-system error kind and whether it failed a read or a write
// survive every conversion, because the phone layer turns ChangedSinceReview, DestinationExists
// and Io (not found, permission denied, a failed write) into codes of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/dir_fs.h"
#include "platform/os_error.h"

namespace brisvale::desktop {

enum class FsSafetyErrorKind : uint8_t {
  Io,
  InvalidRelativePath,
  OutsideAuthorizedFolder,
  LinkNotAllowed,
  NotAFile,
  NotADirectory,
  ChangedSinceReview,
  DestinationExists,
  InvalidFilename,
  // A move that linked its new name could remove neither name again: the file has both. `os` is
  // the failure of the unlink.
  BothNamesRemain,
  // A move over an empty placeholder that reserved the new name failed, and the placeholder could
  // not be removed: the file is in its old place, and an empty file may hold the new name. `os` is
  // the failure of the move.
  PlaceholderRemains,
};

// What an Io failure was doing: looking at the folder and its files, or changing them on the
// drive (creating a folder, moving a file). A failed change of a readable photo is a failed write
// of its drive, not a photo that could not be read.
enum class FsAction : uint8_t { Read, Write };

struct FsSafetyError {
  FsSafetyErrorKind kind = FsSafetyErrorKind::Io;
  // Io, BothNamesRemain and PlaceholderRemains only: the system error; code 0 when the failure has no system code,
  // with `message`.
  platform::OsError os{};
  std::string message;
  FsAction action = FsAction::Read;  // Io only

  static FsSafetyError io(platform::OsError os) { return FsSafetyError{FsSafetyErrorKind::Io, os, {}, FsAction::Read}; }
  static FsSafetyError io_write(platform::OsError os) {
    return FsSafetyError{FsSafetyErrorKind::Io, os, {}, FsAction::Write};
  }
  static FsSafetyError io_message(std::string message) {
    return FsSafetyError{FsSafetyErrorKind::Io, {}, std::move(message), FsAction::Read};
  }
  static FsSafetyError of(FsSafetyErrorKind kind) { return FsSafetyError{kind, {}, {}, FsAction::Read}; }

  bool is_io_kind(platform::OsErrorKind k) const {
    return kind == FsSafetyErrorKind::Io && os.code != 0 && os.kind() == k;
  }
  bool operator==(const FsSafetyError&) const = default;
};

template <typename T>
using FsResult = std::expected<T, FsSafetyError>;

// A failed no-replace move: DestinationExists when the target was taken, BothNamesRemain when the
// file was left with both names, PlaceholderRemains when an empty placeholder was left under the
// new name, else Io as a failed write.
FsSafetyError fs_safety_error_from_move(const platform::MoveError& error);

// The variant's name, as it appears in display texts ("ChangedSinceReview").
std::string_view fs_safety_error_name(FsSafetyErrorKind kind);

// "filesystem check failed: {os text}" for Io, "filesystem check failed: neither name could be
// removed: {os text}" for BothNamesRemain, "the move failed: {os text}, and the empty file that
// reserved the name it moves to could not be removed" for PlaceholderRemains (the os text is the
// move's), else "filesystem safety check failed: {Name}".
std::string display_fs_safety_error(const FsSafetyError& error);

// Debugging form: the variant's name; for Io followed by the error in parentheses.
std::string debug_fs_safety_error(const FsSafetyError& error);

}  // namespace brisvale::desktop
