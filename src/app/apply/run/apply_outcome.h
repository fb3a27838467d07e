// ApplyOutcome: the result of one planned operation of a batch, and what the phone and the window
// make of it. The phone error table here is the one place where an error of the file-safety
// layer becomes a code, a retryable flag and a sentence; inner error texts never reach the phone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/operations/operation_error.h"
#include "pairing/protocol/json_value.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

struct AppliedOutcome {
  std::string operation_id;
  std::string filename;
  std::string undo_token;  // the intent digest the phone presents to undo the change
  int64_t completed_at = 0;
  bool already_applied = false;  // an earlier run applied it; nothing ran now
  bool operator==(const AppliedOutcome&) const = default;
};

struct FailedOutcome {
  std::string operation_id;
  std::string filename;
  std::string message;
  std::string_view code;  // one of the fixed snake_case codes
  bool retryable = false;
  bool operator==(const FailedOutcome&) const = default;
};

using ApplyOutcome = std::variant<AppliedOutcome, FailedOutcome>;

// The phone's triple for an error.
struct PhoneError {
  std::string_view code;
  bool retryable = false;
  std::string message;
  bool operator==(const PhoneError&) const = default;
};

// The window's per-operation result.
struct BatchItemResult {
  std::string operation_id;
  std::string filename;
  std::string status;
  std::optional<std::string> code;
  std::string message;
  bool operator==(const BatchItemResult&) const = default;
};

ApplyOutcome failed_outcome(std::string_view operation_id, std::string_view filename, std::string_view code,
                            bool retryable, std::string_view message);

// Total: every error gives a triple.
PhoneError phone_error_message(const desktop::OperationError& error);

// One idempotency-conflict failure per operation, filename "photo", in request order.
std::vector<ApplyOutcome> idempotency_conflict_outcomes(std::span<const pairing::PlannedOperation> operations);

// The phone's object of one result; keys in ascending order, no filename.
pairing::JsonValue outcome_to_json(const ApplyOutcome& outcome);

BatchItemResult outcome_to_batch_item(ApplyOutcome outcome);

// The window's object of one result, {"operationId","filename","status","code","message"} in this
// order, as one value into `out` (which may be inside an array).
void write_batch_item(const BatchItemResult& item, pairing::CompactJsonWriter& out);

// The index of the first text that is exactly "applied".
std::optional<size_t> position_of_applied(std::span<const std::string> states);

}  // namespace brisvale::app
