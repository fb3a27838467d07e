// OperationIntent: one planned change of one reviewed file (move it to Trash, or organise it into
// a folder directly under its folder root), the checks every planned change must pass, and its
// stored intent record.
//
// The record depends only on the intent and the folder's path, so the same plan always gives the
// same text; the journal relies on that to refuse a different plan under a reused id. Everything
// here is pure: the folder is used only for its path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/hash/fingerprint.h"
#include "desktop/operations/operation_error.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::desktop {

enum class IntentActionKind : uint8_t { Trash, Organise };

struct IntentAction {
  IntentActionKind kind = IntentActionKind::Trash;
  // Organise only: the name of a folder directly under the folder root, never a path.
  std::optional<std::string> destination;
  bool operator==(const IntentAction&) const = default;
};

struct OperationIntent {
  FileFingerprint file;  // the reviewed file; its relative path is the source of the change
  IntentAction action;
  bool operator==(const OperationIntent&) const = default;
};

OperationResult<void> validate_operation(const OperationIntent& intent);

OperationResult<OperationIntent> plan_trash(const FileFingerprint& file);
OperationResult<OperationIntent> plan_organise(const FileFingerprint& file, std::string_view destination);

// The destination joined with the source's file name; none for Trash, for Organise without a
// destination and for a source without a file name.
std::optional<std::filesystem::path> organise_target(const OperationIntent& intent);

std::string encode_intent(const OperationIntent& intent, const AuthorizedFolder& folder);

// CorruptRecord "operation intent" for unreadable text; Filesystem OutsideAuthorizedFolder when
// it was written for another folder, ChangedSinceReview when its fingerprint cannot be read; then
// the checks of validate_operation.
OperationResult<OperationIntent> parse_intent(std::string_view text, const AuthorizedFolder& folder);

// The photo an intent record names, read without the folder (which may not be open): its source
// path below the root and its reviewed fingerprint, as the record gives them.
struct IntentPhotoText {
  std::string source;
  std::string before;
  auto operator<=>(const IntentPhotoText&) const = default;
};

// None for unreadable text.
std::optional<IntentPhotoText> intent_photo_text(std::string_view text);

}  // namespace brisvale::desktop
