/*
 * Writes an outcome as record lines and reads such a record back. Only before_path and before are
 * required; the other fields may be missing and then leave their members empty or false. The
 * writer keeps after_path with after and the five Trash fields together, while the reader accepts
 * after_path or after alone. The fingerprints pass through as plain text and are not checked here.
 */
#include "desktop/operations/operation_outcome.h"

#include "desktop/operations/record_text.h"
#include "platform/utf8.h"

namespace brisvale::desktop {

namespace {

std::string path_text(const std::filesystem::path& path) { return platform::utf8_lossy(path.native()); }

std::string_view flag(bool value) { return value ? "1" : "0"; }

OperationError corrupt_outcome() { return OperationError::corrupt_record("operation outcome"); }

}  // namespace

std::string encode_outcome(const OperationOutcome& outcome) {
  std::string record = start_record(kOutcomeHeader);
  write_record_field(record, "before_path", path_text(outcome.before_path));
  write_record_field(record, "before", outcome.before);
  // With only one of the two set, neither line is written, so an outcome read from a half pair
  // loses that half when written again.
  if (outcome.after_path && outcome.after) {
    write_record_field(record, "after_path", path_text(*outcome.after_path));
    write_record_field(record, "after", *outcome.after);
  }
  if (outcome.trash) {
    write_record_field(record, "trash_provider", outcome.trash->provider);
    write_record_field(record, "trash_location", outcome.trash->location);
    write_record_field(record, "trash_token", outcome.trash->token);
    write_record_field(record, "trash_snapshot", outcome.trash->snapshot);
    write_record_field(record, "trash_restorable", flag(outcome.trash->restorable));
  }
  write_record_field(record, "recovered", flag(outcome.recovered));
  return record;
}

std::string outcome_trash_location_line(std::string_view location) {
  // The leading line break ties the match to the start of a line, and the shared writer gives the
  // same escapes as the record: "/t/files/1%" becomes "trash_location=/t/files/1%25" between two
  // line breaks.
  std::string line = "\n";
  write_record_field(line, "trash_location", location);
  return line;
}

OperationResult<OperationOutcome> parse_outcome(std::string_view text) {
  const auto fields = parse_record_lines(text, kOutcomeHeader);
  if (!fields) return std::unexpected(corrupt_outcome());
  auto before_path = find_record_field(*fields, "before_path");
  auto before = find_record_field(*fields, "before");
  if (!before_path || !before) return std::unexpected(corrupt_outcome());

  OperationOutcome outcome;
  outcome.before_path = std::move(*before_path);
  outcome.before = std::move(*before);
  if (auto after_path = find_record_field(*fields, "after_path")) outcome.after_path = std::move(*after_path);
  outcome.after = find_record_field(*fields, "after");

  auto provider = find_record_field(*fields, "trash_provider");
  auto location = find_record_field(*fields, "trash_location");
  auto token = find_record_field(*fields, "trash_token");
  auto snapshot = find_record_field(*fields, "trash_snapshot");
  auto restorable = find_record_field(*fields, "trash_restorable");
  // A receipt needs all five fields; with four of them the outcome still reads, but without a
  // receipt.
  if (provider && location && token && snapshot && restorable) {
    outcome.trash = TrashReceipt{std::move(*provider), std::move(*location), std::move(*token), std::move(*snapshot),
                                 *restorable == "1"};
  }
  // Only the exact text "1" means true. A missing field is an empty optional, which differs from
  // "1" and so gives false, as "01" and "yes" do.
  outcome.recovered = find_record_field(*fields, "recovered") == "1";
  return outcome;
}

}  // namespace brisvale::desktop
