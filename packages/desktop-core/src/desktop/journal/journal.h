// The operation journal: one row per planned file change in operations_v1, and at most one
// undo receipt per applied change in undo_receipts_v1.
//
// A row is recorded as a pending intent, approved with its batch, claimed by one worker under a
// random claim token, and finished as applied, released back to approved, or parked as needing
// attention. Only the holder of the token now stored in a row can finish it; reclaiming replaces
// the token and so fences off an interrupted worker. Every writing call except release and park
// is one "BEGIN IMMEDIATE" transaction that is rolled back unless it commits, so a failed call
// leaves both tables as they were. Bounds are checked before the database is touched.
//
// The intent and outcome texts are opaque here: they are stored, compared byte for byte and the
// intent is hashed. Callers serialise their use of one connection; opening and migrating the
// file is journal_schema.h's job.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/journal/journal_error.h"
#include "platform/sqlite.h"

namespace brisvale::desktop {

// The order matters: only the first two states may be approved.
enum class OperationState : uint8_t { Pending, Approved, InFlight, Applied, NeedsAttention };

// "pending", "approved", "in_flight", "applied", "needs_attention".
std::string_view operation_state_text(OperationState state);
std::optional<OperationState> parse_operation_state(std::string_view text);

inline constexpr size_t kMaxJournalIdBytes = 256;
inline constexpr size_t kMaxUndoRequestIdBytes = 256;
inline constexpr size_t kMaxJournalTextBytes = 1'048'576;  // intent, outcome and receipt texts
inline constexpr size_t kMaxApprovalKeys = 10'000;

// One operations_v1 row as read; the claim token is deliberately not part of it.
struct JournalEntry {
  std::string id;
  std::string intent;
  std::string digest;
  OperationState state = OperationState::Pending;
  std::optional<std::string> outcome;
  bool operator==(const JournalEntry&) const = default;
};

// What an approval checks for each operation.
struct ApprovalKey {
  std::string id;
  std::string digest;
};

// Proof that the caller holds a row: the row as read inside the claiming transaction and the
// token now stored in it. The finishing calls use only entry.id and token.
struct OperationClaim {
  JournalEntry entry;
  std::string token;
};

struct AlreadyApplied {
  JournalEntry entry;
};
struct NotClaimable {
  JournalEntry entry;  // in flight or needs attention
};
using ClaimOutcome = std::variant<OperationClaim, AlreadyApplied, NotClaimable>;

struct UndoReceipt {
  std::string operation_id;
  std::string request_id;
  std::string receipt;
  bool operator==(const UndoReceipt&) const = default;
};

// The plain BLAKE3 hash of the intent's bytes as 64 lower-case hexadecimal digits.
std::string intent_digest(std::string_view intent);

// Stores a new pending row, or returns the row already stored under the id when its intent is
// the same byte for byte (in whatever state it now is); a different intent is refused.
JournalResult<JournalEntry> record_intent(platform::Database& db, std::string_view id, std::string_view intent);

// Approves every key's row, all or nothing: the first key that fails decides the error.
JournalResult<void> approve_batch(platform::Database& db, std::span<const ApprovalKey> keys);

JournalResult<ClaimOutcome> claim_operation(platform::Database& db, std::string_view id);

// The finishing calls below take the row from the state its claim was taken in (in flight, or
// needing attention for a reopened parked row) under the claim's token, and from nothing else.

// To applied under the claim's token; repeating it with the same outcome succeeds.
JournalResult<void> complete_operation(platform::Database& db, const OperationClaim& claim,
                                       std::string_view outcome);

// Back to approved, token cleared: the file was provably left untouched.
JournalResult<void> release_operation(platform::Database& db, const OperationClaim& claim,
                                      std::string_view outcome);

// To needs attention, token kept: the result of the change is unclear.
JournalResult<void> park_operation(platform::Database& db, const OperationClaim& claim,
                                   std::string_view outcome);

// Gives an in-flight row a new token (nothing for any other state).
JournalResult<std::optional<OperationClaim>> reclaim_operation(platform::Database& db, std::string_view id);

// Gives a parked row a new token, so that what became of its change can be looked at again and
// settled (nothing for any other state). The row stays parked, with the park's outcome text,
// until the new decision is written: a look whose decision cannot be written leaves it as it was.
// The claim's entry is the row as it now stands.
JournalResult<std::optional<OperationClaim>> reopen_parked_operation(platform::Database& db, std::string_view id);

// The outcome texts of the applied rows other than `except_id` that contain `needle` (not empty),
// byte for byte: the few a caller then reads field by field.
JournalResult<std::vector<std::string>> applied_outcomes_with(platform::Database& db, std::string_view except_id,
                                                              std::string_view needle);

// The ids of the applied rows other than `except_id` whose intent text contains `needle` (not
// empty), byte for byte: the few a caller then reads field by field.
JournalResult<std::vector<std::string>> applied_ids_with_intent(platform::Database& db, std::string_view except_id,
                                                                std::string_view needle);

JournalResult<void> record_undo_receipt(platform::Database& db, std::string_view request_id,
                                        std::string_view journal_id, std::string_view receipt);

// The receipt of the request id or of the journal id, whichever row comes first; the caller
// compares operation_id with its own id.
JournalResult<std::optional<UndoReceipt>> find_undo_receipt(platform::Database& db, std::string_view request_id,
                                                            std::string_view journal_id);

JournalResult<std::optional<JournalEntry>> load_operation(platform::Database& db, std::string_view id);

// The rows in flight or needing attention whose id begins with `id_prefix` (not empty), in id
// order: the changes not settled yet. An index on the state keeps this to those rows.
JournalResult<std::vector<JournalEntry>> unsettled_operations(platform::Database& db, std::string_view id_prefix);

ApprovalKey approval_key(const JournalEntry& entry);

}  // namespace brisvale::desktop
