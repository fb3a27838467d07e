// The stored texts of an approved batch: the payload of its approval row and the text of each
// of its planned operations.
//
// The texts are compact JSON in declared field order and must never change for the same batch:
// a replay is recognised by comparing them byte for byte with what was stored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pairing/protocol/records.h"

namespace brisvale::app {

// One planned operation's id and its compact JSON text.
struct OperationPayload {
  std::string operation_id;
  std::string json;
  bool operator==(const OperationPayload&) const = default;
};

struct ApprovalPayload {
  std::string batch_json;
  std::vector<OperationPayload> operations;  // in request order
  bool operator==(const ApprovalPayload&) const = default;
};

// The batch as {"id","sessionId","source","expectedSessionRevision","confirmedAt","operations"}
// and one text per operation; none when a text is not valid UTF-8 (it could not be JSON).
std::optional<ApprovalPayload> encode_approval_payload(const pairing::ApplyBatch& batch);

// The (operation id, JSON text) pairs of the operations, in order.
std::vector<OperationPayload> write_planned_operations(std::span<const pairing::PlannedOperation> operations);

}  // namespace brisvale::app
