// OperationOutcome: what a file change did, and its stored outcome record.
//
// The record is written deterministically in a fixed field order, so the same outcome always
// gives the same text. Reading is lenient where the format allows it: after_path and after are
// read independently, and a partial trash block is left out instead of refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/operations/operation_error.h"
#include "desktop/trash/trash_receipt.h"

namespace brisvale::desktop {

struct OperationOutcome {
  std::filesystem::path before_path;  // relative to the folder root, before the change
  std::string before;                 // fingerprint text before the change
  std::optional<std::filesystem::path> after_path;  // organise
  std::optional<std::string> after;                 // organise
  std::optional<TrashReceipt> trash;
  bool recovered = false;  // recorded by reconciliation after an interruption
  bool operator==(const OperationOutcome&) const = default;
};

std::string encode_outcome(const OperationOutcome& outcome);

// The Trash location's line of a record as encode_outcome writes it, with the line breaks on both
// sides: a record holds it exactly when its receipt names that location.
std::string outcome_trash_location_line(std::string_view location);

// CorruptRecord "operation outcome" when the text is not a readable outcome record.
OperationResult<OperationOutcome> parse_outcome(std::string_view text);

}  // namespace brisvale::desktop
