/*
 * Plans a move to Trash or into a folder, and converts such plans to and from record text. New
 * plans and plans read from a record both end in validate_operation, so a stored record gets no
 * easier path than a fresh one. Reading checks the record's root first, then its fingerprint, then
 * its action, and that order decides which error a record with several faults reports.
 */
#include "desktop/operations/operation_intent.h"

#include "desktop/operations/record_text.h"
#include "desktop/safety/relative_path.h"
#include "platform/try.h"
#include "platform/utf8.h"

namespace brisvale::desktop {

namespace {

constexpr std::string_view kTrashAction = "trash";
constexpr std::string_view kOrganiseAction = "organise";

std::string path_text(const std::filesystem::path& path) { return platform::utf8_lossy(path.native()); }

OperationError corrupt_intent() { return OperationError::corrupt_record("operation intent"); }

OperationError fs_error(FsSafetyErrorKind kind) { return operation_error_from_fs(FsSafetyError::of(kind)); }

// Runs the checks before handing the intent on, so plan_trash, plan_organise and parse_intent
// return either a valid intent or the first error found.
OperationResult<OperationIntent> checked(OperationIntent intent) {
  BRISVALE_TRY(validate_operation(intent));
  return intent;
}

}  // namespace

OperationResult<void> validate_operation(const OperationIntent& intent) {
  const std::string& source = intent.file.relative.native();
  const auto split = split_parent_and_name(source);
  // Both an empty path and one ending in "..", such as "Trips/..", stop here, so split->name can
  // be used below.
  if (!split) return std::unexpected(OperationError::invalid_operation("source has no file name"));
  BRISVALE_TRY_MAP(validate_file_name(split->name), operation_error_from_fs);
  // The record stores the source through a lossy conversion. A source with invalid bytes would be
  // read back as a different path, so it is refused before it can be written.
  if (!platform::is_valid_utf8(source)) {
    return std::unexpected(OperationError::invalid_operation("source path must be UTF-8"));
  }
  // Organise without a destination skips this block and passes; organise_target then gives no
  // target for it.
  if (intent.action.kind == IntentActionKind::Organise && intent.action.destination) {
    const std::string& destination = *intent.action.destination;
    BRISVALE_TRY_MAP(validate_file_name(destination), operation_error_from_fs);
    // Compared by components, not text, so "Trips//./a.jpg" into "Trips" is also refused as
    // already there. "2024/Trips/a.jpg" has three components and is accepted.
    if (relative_components(source) == std::vector<std::string>{destination, split->name}) {
      return std::unexpected(OperationError::invalid_operation("file is already in that folder"));
    }
  }
  return {};
}

OperationResult<OperationIntent> plan_trash(const FileFingerprint& file) {
  return checked(OperationIntent{file, IntentAction{IntentActionKind::Trash, std::nullopt}});
}

OperationResult<OperationIntent> plan_organise(const FileFingerprint& file, std::string_view destination) {
  return checked(OperationIntent{file, IntentAction{IntentActionKind::Organise, std::string(destination)}});
}

std::optional<std::filesystem::path> organise_target(const OperationIntent& intent) {
  if (intent.action.kind != IntentActionKind::Organise || !intent.action.destination) return std::nullopt;
  const auto split = split_parent_and_name(intent.file.relative.native());
  if (!split) return std::nullopt;
  // The source's own parent is dropped: "2024/a.jpg" organised into "Trips" gives "Trips/a.jpg".
  return std::filesystem::path(*intent.action.destination) / split->name;
}

std::string encode_intent(const OperationIntent& intent, const AuthorizedFolder& folder) {
  std::string record = start_record(kIntentHeader);
  write_record_field(record, "root", path_text(folder.path));
  write_record_field(record, "source", path_text(intent.file.relative));
  write_record_field(record, "before", format_fingerprint(intent.file));
  const bool organise = intent.action.kind == IntentActionKind::Organise;
  write_record_field(record, "action", organise ? kOrganiseAction : kTrashAction);
  if (organise && intent.action.destination) write_record_field(record, "destination", *intent.action.destination);
  return record;
}

// Checks neither the root, the fingerprint's format nor the action, so it can return a photo for a
// record that parse_intent refuses.
std::optional<IntentPhotoText> intent_photo_text(std::string_view text) {
  const auto fields = parse_record_lines(text, kIntentHeader);
  if (!fields) return std::nullopt;
  auto source = find_record_field(*fields, "source");
  auto before = find_record_field(*fields, "before");
  if (!source || !before) return std::nullopt;
  return IntentPhotoText{std::move(*source), std::move(*before)};
}

OperationResult<OperationIntent> parse_intent(std::string_view text, const AuthorizedFolder& folder) {
  const auto fields = parse_record_lines(text, kIntentHeader);
  if (!fields) return std::unexpected(corrupt_intent());
  const auto root = find_record_field(*fields, "root");
  if (!root) return std::unexpected(corrupt_intent());
  // Tested before the other fields, so a record of another folder is reported as such even when
  // the rest is damaged. Comparing by components accepts a trailing slash on the stored root.
  if (!paths_equal_by_components(*root, folder.path)) {
    return std::unexpected(fs_error(FsSafetyErrorKind::OutsideAuthorizedFolder));
  }
  const auto source = find_record_field(*fields, "source");
  const auto before = find_record_field(*fields, "before");
  if (!source || !before) return std::unexpected(corrupt_intent());
  auto file = parse_file_fingerprint(folder, *source, *before);
  if (!file) return std::unexpected(fs_error(FsSafetyErrorKind::ChangedSinceReview));

  const auto action = find_record_field(*fields, "action");
  IntentAction parsed;
  // A missing action is an empty optional, which equals neither name and so ends as corrupt. The
  // match is exact: "Trash" is corrupt too.
  if (action == kTrashAction) {
    // A destination line in a trash record is not read, so the parsed intent has none.
    parsed.kind = IntentActionKind::Trash;
  } else if (action == kOrganiseAction) {
    parsed = IntentAction{IntentActionKind::Organise, find_destination(*fields)};
  } else {
    return std::unexpected(corrupt_intent());
  }
  return checked(OperationIntent{std::move(*file), std::move(parsed)});
}

}  // namespace brisvale::desktop
