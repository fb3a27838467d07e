// The later change of a photo: a change of the same photo (the same folder, source and reviewed
// fingerprint) that applied no earlier than the given one was recorded, and has not been undone.
// After a stop, a second change of the photo may have applied before the first was reconciled;
// the first is then settled from its own names alone, since the photo lies where the later change
// put it (see reconcile_decision.h).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/workspace/workspace.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

struct LaterChange {
  std::string id;  // its journal id
  desktop::OperationOutcome outcome;
};

// The later change of the photo that the change `id` (recorded at `created_at`, with the intent
// text `intent`) names, if any; a sentence when the journal or the history cannot be read.
// Takes the journal lock, then the history's, one at a time.
std::expected<std::optional<LaterChange>, std::string> find_later_applied_change(
    DesktopWorkspace& workspace, const desktop::AuthorizedFolder& folder, std::string_view id,
    std::string_view intent, int64_t created_at);

}  // namespace brisvale::app
