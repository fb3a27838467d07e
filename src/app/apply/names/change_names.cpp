/*
 * Builds the journal's name records from a move's destination, a planned Trash name or an applied
 * change's receipt, all in one shape so they can be compared. The receipt's name underlies both
 * the check for a held name and the forgetting of it, which go by kind and location text.
 */
#include "app/apply/names/change_names.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/utf8.h"

namespace brisvale::app {
desktop::ChangeName destination_change_name(std::string place, std::string name,
                                            const std::filesystem::path& location) {
  return desktop::ChangeName{desktop::ChangeNameKind::Destination, std::move(place), std::move(name),
                             platform::utf8_lossy(location.native()), std::nullopt};
}

desktop::ChangeName trash_change_name(const desktop::PlannedTrashName& planned) {
  // The provider's word fills the place and the token the name; the leftover sweep matches that
  // word back to a provider.
  return desktop::ChangeName{desktop::ChangeNameKind::TrashName,
                             std::string(desktop::trash_provider_word(planned.provider)), planned.token,
                             planned.location, std::nullopt};
}

desktop::PlaceholderIdentity placeholder_identity_of(const platform::EntryStat& made) {
  // An inode number can be reused once its file is gone, so the modification time is kept with it.
  return desktop::PlaceholderIdentity{made.inode, made.modified.seconds, made.modified.nanoseconds};
}

std::optional<desktop::ChangeName> receipt_change_name(const desktop::OperationOutcome& outcome) {
  // Trash is tried first, so a receipt with both a Trash entry and an after path gives the Trash
  // name.
  if (outcome.trash) {
    return desktop::ChangeName{desktop::ChangeNameKind::TrashName, outcome.trash->provider, outcome.trash->token,
                               outcome.trash->location, std::nullopt};
  }
  if (!outcome.after_path) return std::nullopt;
  // `Sorted/c.jpg` gives place `Sorted` and name `c.jpg`; a file directly in the root gives an
  // empty place.
  return destination_change_name(outcome.after_path->parent_path().native(), outcome.after_path->filename().native(),
                                 *outcome.after_path);
}

bool held_by_receipt(const desktop::OperationOutcome& outcome, const desktop::ChangeName& name) {
  const std::optional<desktop::ChangeName> held = receipt_change_name(outcome);
  return held && held->kind == name.kind && held->location == name.location;
}

bool names_the_undos_place(const desktop::OperationOutcome& outcome, const desktop::ChangeName& name) {
  // Recorded locations are lossy text, so the old path is converted the same way before comparing.
  return name.kind == desktop::ChangeNameKind::Destination &&
         name.location == platform::utf8_lossy(outcome.before_path.native());
}

void forget_receipt_name(platform::Database& journal, std::string_view id, const desktop::OperationOutcome& outcome) {
  if (const std::optional<desktop::ChangeName> held = receipt_change_name(outcome)) {
    (void)desktop::forget_change_names_at(journal, id, held->kind, held->location);
  }
}

}  // namespace brisvale::app
