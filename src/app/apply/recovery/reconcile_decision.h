// What reconciliation makes of one change from a look at the disk: the change had completed
// (with the outcome record to store), nothing had happened (release it), or it is unclear (park
// it, with a reason that says what was seen). What the change made is found from the names its
// journal entry records (journal_names.h); for an entry that records none (written by an earlier
// build, or stopped before its first name was written), from what the disk proves alone. On the
// way it settles those names as name_decision.h says: a second name of the photo, the empty file
// that reserved a name, a Trash record left without its file. It takes no lock; the caller holds
// the workspace lock and the change's claim.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"

namespace brisvale::app {

struct Release {
  // What the person should know beside "nothing had changed": an empty file left as it is, or
  // names found from the disk alone for a change that recorded none; empty when there is nothing.
  std::string note;
};
struct Park {
  std::string reason;
};
struct Complete {
  desktop::OperationOutcome record;
};
using Decision = std::variant<Release, Park, Complete>;

// How the entry stood when it was taken over: interrupted (in flight), or parked earlier, when
// its old reason may no longer hold and the new one says what this look saw.
enum class TakenFrom : uint8_t { Interrupted, Parked };

// Whether another applied change's receipt already holds the Trash file at a location (a Trash
// folder's path joined with the Trash name, as receipts give it). The Trash folders are shared by
// every folder, so a photo's twin (a copy with its times kept, a second hard link) may lie there
// for a change of its own.
using HeldElsewhere = std::function<bool(std::string_view location)>;

struct Reconciliation {
  Decision decision;
  // Recorded names under which nothing the change made is left any more.
  std::vector<desktop::ChangeName> settled_names;
};

// A Trash change whose photo is under none of its names is looked for in the Trash folders its
// move could have used; exactly one matching file that no other change holds completes it with
// that file's receipt, and only when every Trash folder could be searched. `later` is the outcome
// of a later change of the same photo that has applied and was not undone (later_change.h), if
// any: the change is then settled from its own names alone (behind_later_change.h).
Reconciliation reconcile_change(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                                std::string_view intent_text, std::span<const desktop::ChangeName> recorded,
                                TakenFrom taken_from, const HeldElsewhere& held,
                                const desktop::OperationOutcome* later = nullptr);

}  // namespace brisvale::app
