// The state one run of the apply engine carries from its checking pass to its applying pass,
// and the two passes. Internal to the engine.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/apply/run/apply_context.h"
#include "app/apply/run/apply_outcome.h"
#include "app/apply/run/unsettled_photos.h"
#include "app/workspace/workspace.h"
#include "desktop/journal/journal.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

// An operation that passed the checking pass: its intent is recorded and it has a history row.
struct PreparedOperation {
  std::string journal_id;
  size_t index = 0;
  desktop::JournalEntry entry;
};

struct BatchRun {
  DesktopWorkspace& workspace;
  std::string_view source;
  std::string_view batch_id;
  std::string_view origin;
  std::span<const pairing::PlannedOperation> operations;
  const ApplyContext& context;
  desktop::AuthorizedFolder folder;
  desktop::TrashFolders trash;
  LeftoverSweep sweep_leftovers;

  std::vector<std::optional<ApplyOutcome>> outcomes;
  std::vector<PreparedOperation> prepared;
  std::vector<std::string> applied_image_ids;
  // The folder's photos whose earlier change is unsettled, read once when the checking pass begins.
  std::expected<HeldPhotos, UnsettledPhotosError> held;
};

// Checks, plans and records every operation; fills `prepared` or the operation's outcome slot.
void run_checking_pass(BatchRun& run);

// Approves the prepared operations in one journal transaction; on failure each gets its outcome
// and `prepared` is emptied.
void approve_prepared(BatchRun& run);

// Claims, changes, verifies and completes each prepared operation.
void run_applying_pass(BatchRun& run);

}  // namespace brisvale::app
