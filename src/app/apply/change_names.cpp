/*
 * Builds the journal's form of a planned Trash name: provider as a word, token and location
 * carried over, last field empty.
 */
#include "app/apply/change_names.h"

#include <string>

namespace brisvale::app {

desktop::ChangeName trash_change_name(const desktop::PlannedTrashName& planned) {
  return desktop::ChangeName{desktop::ChangeNameKind::TrashName,
                             std::string(desktop::trash_provider_word(planned.provider)), planned.token,
                             planned.location, std::nullopt};
}

}  // namespace brisvale::app
