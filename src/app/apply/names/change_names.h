// The journal's names of a change (journal_names.h) as the apply code makes them from a Trash
// name it was told of, and the one name an applied change's receipt holds its photo under.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/trash/trash.h"
#include "platform/dir_fs.h"
#include "platform/sqlite.h"

namespace brisvale::app {

// The recorded form of a name a move in the folder may give the photo: the folder below the root
// and the file's name as the disk has them, byte for byte (a name need not be UTF-8); only the
// path shown, `location`, is text.
desktop::ChangeName destination_change_name(std::string place, std::string name,
                                            const std::filesystem::path& location);

// The recorded form of a name a move into a Trash may give the photo.
desktop::ChangeName trash_change_name(const desktop::PlannedTrashName& planned);

// The identity recorded of the empty file that a move has just made to reserve a name.
desktop::PlaceholderIdentity placeholder_identity_of(const platform::EntryStat& made);

// The name an applied change's receipt holds its photo under, as a recorded name reads (its
// Trash name, or its destination); none for a receipt that names neither.
std::optional<desktop::ChangeName> receipt_change_name(const desktop::OperationOutcome& outcome);

// Whether the applied change's receipt holds its photo under the name: its Trash location, or
// its destination.
bool held_by_receipt(const desktop::OperationOutcome& outcome, const desktop::ChangeName& name);

// Whether the name is the photo's old place, which only an undo of the applied change records,
// before it moves the photo back there.
bool names_the_undos_place(const desktop::OperationOutcome& outcome, const desktop::ChangeName& name);

// Forgets the change's name that its receipt now holds the photo under: nothing is left there to
// settle. Best effort: a sweep forgets a name that stays.
void forget_receipt_name(platform::Database& journal, std::string_view id, const desktop::OperationOutcome& outcome);

}  // namespace brisvale::app
