// Reconciliation: settles a journal entry that an interrupted apply left in flight. It takes the
// entry over under a new claim token, looks at the disk, and records the change as applied (it
// had completed), releases it for a retry (nothing had happened) or parks it as needing attention
// (anything else). It never moves, deletes or restores a file. The journal mutex is held to take
// the entry over and to write the decision, not while the files are hashed; the busy guard and
// the new claim token keep the entry to this reconciliation in between.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "app/apply/undo_result.h"
#include "app/workspace/workspace.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

struct ProbeMissing {};
struct ProbePresent {
  desktop::FileFingerprint fingerprint;
};
struct ProbeUnverifiable {};
using FileProbe = std::variant<ProbeMissing, ProbePresent, ProbeUnverifiable>;

// Missing when nothing is at the path, Present with its fingerprint, Unverifiable for any other
// failure (another error, a directory or link, a file that changed while it was hashed).
FileProbe probe_file_fingerprint(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative);

// The body of the window's reconcile command: "folder_closed", "busy", "not_in_flight",
// "retryable", "needs_attention", "applied" or "failed" with its sentence; an error sentence when
// the history row cannot be read or does not exist, or the journal mutex is poisoned.
std::expected<ActionOutcome, std::string> reconcile_history_entry(DesktopWorkspace& workspace,
                                                                  std::string_view journal_id);

}  // namespace brisvale::app
