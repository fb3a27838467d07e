// The names a change makes, kept beside its journal entry in operation_names_v1: the Trash name
// a move into a Trash takes (with the Trash folder it lies in), the destination a move into a
// subfolder takes, and the empty file that reserves either name where a drive has neither a
// no-replace rename nor hard links. Each is written before the step that makes it, so that after
// a stop between any two steps, a failed move or a refused unlink, what the change may have left
// on a drive is found from these fields alone.
//
// Only the holder of an in-flight claim, or the undo of an applied change, records names. A change that completes
// forgets the name its receipt now holds the photo under, as it is recorded; its other names, and those of a change
// released or parked, stay until a look at the disk shows that nothing the change made is left
// under them. The table stands beside operations_v1 and is created where missing without a version
// step, so a build that does not know it still opens the file and leaves it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/journal/journal.h"

namespace brisvale::desktop {

enum class ChangeNameKind : uint8_t { TrashName, Destination };

// What tells that an empty file under a name is the one the change reserved there: its inode,
// and its last-write time (an empty file is never written after it is made), since a filesystem
// gives a freed inode number to the next file it makes. Not its device, whose number changes each
// time the drive is mounted; the folder that holds the name is on that drive already.
struct PlaceholderIdentity {
  uint64_t inode = 0;
  int64_t modified_seconds = 0;
  uint32_t modified_nanoseconds = 0;
  bool operator==(const PlaceholderIdentity&) const = default;
};

struct ChangeName {
  ChangeNameKind kind = ChangeNameKind::TrashName;
  // TrashName: the Trash provider's word; Destination: the destination folder below the root.
  std::string place;
  // The entry's name in that place: the Trash name, or the photo's file name.
  std::string name;
  // TrashName: the Trash folder's path joined with the name, as receipts give it; Destination:
  // the path below the root.
  std::string location;
  std::optional<PlaceholderIdentity> placeholder;
  // When the change recorded the name, on the wall clock in nanoseconds: right before a move that
  // may reserve it with an empty file, so that file is written shortly after. None in a row of a
  // build that did not record it.
  std::optional<int64_t> reserve_began_ns = std::nullopt;
  bool operator==(const ChangeName&) const = default;
};

// A name with the change that made it, as a sweep of a folder reads them: the change's state,
// its intent and its outcome text as stored.
struct NamedChange {
  std::string operation_id;
  OperationState state = OperationState::Pending;
  std::string intent;
  std::optional<std::string> outcome;
  ChangeName name;
};

// Records the names under the claim, which must be in flight under its token; `root` is the
// change's folder, and each name's reserve_began_ns is now. A name recorded again (a retry into
// the same destination) keeps the placeholder recorded under it, and while none is recorded the
// time its first record began (an empty file an earlier try made may be dated by it alone). All or
// nothing.
JournalResult<void> record_change_names(platform::Database& db, const OperationClaim& claim, std::string_view root,
                                        std::span<const ChangeName> names);

// Records the placeholder just made under an already recorded name, under the same claim.
JournalResult<void> record_reserved_placeholder(platform::Database& db, const OperationClaim& claim,
                                                const ChangeName& name, PlaceholderIdentity placeholder);

// The undo of an applied change records the names its move back makes the same way, before the
// move: the receipt's Trash name whose record must go with it, and the photo's old place with
// the empty file that may reserve it. The entry must be applied; the caller holds the journal
// lock for the whole undo. All or nothing.
JournalResult<void> record_undo_names(platform::Database& db, std::string_view id, std::string_view root,
                                      std::span<const ChangeName> names);
JournalResult<void> record_undo_placeholder(platform::Database& db, std::string_view id, const ChangeName& name,
                                            PlaceholderIdentity placeholder);

// The names of one change, in the order they were recorded.
JournalResult<std::vector<ChangeName>> load_change_names(platform::Database& db, std::string_view id);

// The names of every change of the folder at `root`, with their change's state.
JournalResult<std::vector<NamedChange>> load_folder_change_names(platform::Database& db, std::string_view root);

// Drops one name: nothing the change made is left under it.
JournalResult<void> forget_change_name(platform::Database& db, std::string_view id, const ChangeName& name);

// Drops the change's names of this kind at `location`: its receipt holds the photo there now.
JournalResult<void> forget_change_names_at(platform::Database& db, std::string_view id, ChangeNameKind kind,
                                           std::string_view location);

}  // namespace brisvale::desktop
