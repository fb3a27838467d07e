/*
 * Reads a change's stored intent and, by its kind, clears an empty reservation from the Trash or
 * from the move's destination folder. For a destination, the photo must first be found in its old
 * place; then the folder is opened and the target removed if it is empty. Returned text describes
 * a failed removal, while an intent that does not parse or has no target gives none.
 */
#include "app/apply/move_leftovers.h"

#include "desktop/operations/operation_intent.h"
#include "desktop/trash/trash_leftovers.h"
#include "platform/dir_fs.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;

// The photo has not moved: a file that is not empty is still in its place.
bool photo_in_place(const desktop::AuthorizedFolder& folder, const fs::path& relative) {
  auto photo = platform::stat_beneath(folder.dir->get(), relative.native());
  // A photo of zero bytes fails this too: by size it cannot be told from an empty reservation, so
  // nothing is removed on its account.
  return photo && photo->type == platform::EntryType::Regular && photo->size != 0;
}

std::optional<std::string> clear_destination(const desktop::AuthorizedFolder& folder,
                                             const desktop::OperationIntent& intent, const fs::path& target) {
  if (!photo_in_place(folder, intent.file.relative)) return std::nullopt;
  auto destination = desktop::open_subfolder(folder, *intent.action.destination);
  if (!destination) return std::nullopt;  // no folder, so no file in it
  auto removed = platform::remove_if_empty(destination->dir->get(), target.filename().native());
  if (removed) return std::nullopt;
  return "an empty file that reserved the photo's new name could not be removed, " +
         platform::utf8_lossy(target.native()) + ": " + removed.error().display();
}

}  // namespace

std::optional<std::string> clear_move_leftovers(const desktop::AuthorizedFolder& folder,
                                                const desktop::TrashFolders& trash, std::string_view intent_text,
                                                const HeldElsewhere& held) {
  auto intent = desktop::parse_intent(intent_text, folder);
  if (!intent) return std::nullopt;
  if (intent->action.kind == desktop::IntentActionKind::Trash) {
    // The caller's `held` check travels along, so another change's receipt can protect a location.
    return desktop::clear_trash_placeholders(trash, folder, intent->file.relative, [&](const std::string& location) { return held(location); });
  }
  if (const auto target = desktop::organise_target(*intent)) return clear_destination(folder, *intent, *target);
  return std::nullopt;
}

}  // namespace brisvale::app
