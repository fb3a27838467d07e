/*
 * Turns a failed move into an FsSafetyError and turns errors into display and debugging texts.
 * Both texts take the name of a kind and the wording of a system failure from the same two
 * helpers, so they agree with each other.
 */
#include "desktop/safety/fs_safety_error.h"

namespace brisvale::desktop {

std::string_view fs_safety_error_name(FsSafetyErrorKind kind) {
  switch (kind) {
    case FsSafetyErrorKind::Io: return "Io";
    case FsSafetyErrorKind::InvalidRelativePath: return "InvalidRelativePath";
    case FsSafetyErrorKind::OutsideAuthorizedFolder: return "OutsideAuthorizedFolder";
    case FsSafetyErrorKind::LinkNotAllowed: return "LinkNotAllowed";
    case FsSafetyErrorKind::NotAFile: return "NotAFile";
    case FsSafetyErrorKind::NotADirectory: return "NotADirectory";
    case FsSafetyErrorKind::ChangedSinceReview: return "ChangedSinceReview";
    case FsSafetyErrorKind::DestinationExists: return "DestinationExists";
    case FsSafetyErrorKind::InvalidFilename: return "InvalidFilename";
    case FsSafetyErrorKind::BothNamesRemain: return "BothNamesRemain";
    case FsSafetyErrorKind::PlaceholderRemains: return "PlaceholderRemains";
  }
  // Reached only by a value that is none of the enumerators, since each of them returns above.
  return "Io";
}

namespace {
// Code 0 means that there is no system error to describe, as after io_message, so the stored
// message is the text.
std::string io_text(const FsSafetyError& error) {
  return error.os.code != 0 ? error.os.display() : error.message;
}
}  // namespace

// What the move left behind is tested before the kind of error. A move that failed with
// AlreadyExists but left its placeholder therefore becomes PlaceholderRemains, not
// DestinationExists. DestinationExists carries no system error; the other three results keep it in
// `os`.
FsSafetyError fs_safety_error_from_move(const platform::MoveError& error) {
  if (error.left == platform::MoveLeft::BothNames) {
    return FsSafetyError{FsSafetyErrorKind::BothNamesRemain, error, {}, FsAction::Write};
  }
  if (error.left == platform::MoveLeft::Placeholder) {
    return FsSafetyError{FsSafetyErrorKind::PlaceholderRemains, error, {}, FsAction::Write};
  }
  if (error.kind() == platform::OsErrorKind::AlreadyExists) return FsSafetyError::of(FsSafetyErrorKind::DestinationExists);
  return FsSafetyError::io_write(error);
}

std::string display_fs_safety_error(const FsSafetyError& error) {
  if (error.kind == FsSafetyErrorKind::Io) return "filesystem check failed: " + io_text(error);
  if (error.kind == FsSafetyErrorKind::BothNamesRemain) {
    return "filesystem check failed: neither name could be removed: " + io_text(error);
  }
  if (error.kind == FsSafetyErrorKind::PlaceholderRemains) {
    return "the move failed: " + io_text(error) +
           ", and the empty file that reserved the name it moves to could not be removed";
  }
  return "filesystem safety check failed: " + std::string(fs_safety_error_name(error.kind));
}

// Only these three kinds carry a system error or message, so they give "Io(path leads outside)"
// where another kind gives just "NotAFile".
std::string debug_fs_safety_error(const FsSafetyError& error) {
  if (error.kind == FsSafetyErrorKind::Io || error.kind == FsSafetyErrorKind::BothNamesRemain ||
      error.kind == FsSafetyErrorKind::PlaceholderRemains) {
    return std::string(fs_safety_error_name(error.kind)) + "(" + io_text(error) + ")";
  }
  return std::string(fs_safety_error_name(error.kind));
}

}  // namespace brisvale::desktop
