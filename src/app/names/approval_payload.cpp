#include "app/names/approval_payload.h"

#include "pairing/protocol/record_write.h"
#include "platform/utf8.h"

namespace brisvale::app {

std::vector<OperationPayload> write_planned_operations(std::span<const pairing::PlannedOperation> operations) {
  std::vector<OperationPayload> payloads;
  payloads.reserve(operations.size());
  for (const pairing::PlannedOperation& operation : operations) {
    payloads.push_back(OperationPayload{operation.id, pairing::compact_text(operation)});
  }
  return payloads;
}

std::optional<ApprovalPayload> encode_approval_payload(const pairing::ApplyBatch& batch) {
  ApprovalPayload payload;
  payload.batch_json = pairing::compact_text(batch);
  // Every operation's text is part of the batch text, so this one check covers them all.
  if (!platform::is_valid_utf8(payload.batch_json)) return std::nullopt;
  payload.operations = write_planned_operations(batch.operations);
  return payload;
}

}  // namespace brisvale::app
