#include "app/apply/second_names.h"

#include <fcntl.h>

#include "desktop/hash/fingerprint.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/trash/trash_search.h"
#include "platform/dir_fs.h"
#include "platform/trash_info.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) { return platform::utf8_lossy(path.native()); }

std::string still_two_names(const fs::path& first, const fs::path& second, const std::string& why) {
  return "the file still has two names, " + shown(first) + " and " + shown(second) + ": " + why;
}

// The move's old name goes, while the file is still the reviewed one under both names.
std::optional<std::string> finish_move(const desktop::AuthorizedFolder& folder, const desktop::OperationIntent& intent,
                                       const fs::path& target) {
  auto source = platform::stat_beneath(folder.dir->get(), intent.file.relative.native());
  auto destination = platform::stat_beneath(folder.dir->get(), target.native());
  if (!source || !destination || !source->same_entry(*destination)) return std::nullopt;
  auto held = desktop::hash_file_stable(folder, intent.file.relative);
  if (!held || !desktop::fingerprints_match(*held, intent.file)) return std::nullopt;
  auto removed = desktop::remove_second_name(folder, target, folder, intent.file.relative);
  if (!removed) return still_two_names(intent.file.relative, target, desktop::display_fs_safety_error(removed.error()));
  return std::nullopt;
}

// None once no record is kept for `token`, else why one is.
std::optional<std::string> remove_record(const fs::path& record_folder, const std::string& token) {
  auto info = platform::open_path(record_folder, O_RDONLY | O_DIRECTORY);
  if (!info) return info.error().display();
  auto removed = platform::remove_trash_info(info->get(), token);
  if (!removed && removed.error().kind() != platform::OsErrorKind::NotFound) return removed.error().display();
  return std::nullopt;
}

// Each Trash name of the photo still in place goes, its record first: a record must not say that
// a photo in place was deleted, and one left without its file would list nothing.
std::optional<std::string> take_back_from_trash(const desktop::AuthorizedFolder& folder,
                                                const desktop::TrashFolders& trash,
                                                const desktop::OperationIntent& intent) {
  for (const desktop::TrashSecondName& second : desktop::trash_second_names(trash, folder, intent.file.relative)) {
    const fs::path location = second.trash.path / second.token;
    if (second.record_folder) {
      if (auto kept = remove_record(*second.record_folder, second.token)) {
        return still_two_names(intent.file.relative, location, "its Trash record could not be removed: " + *kept);
      }
    }
    auto removed = desktop::remove_second_name(folder, intent.file.relative, second.trash, second.token);
    if (!removed) {
      return still_two_names(intent.file.relative, location, desktop::display_fs_safety_error(removed.error()));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> clear_second_names(const desktop::AuthorizedFolder& folder,
                                              const desktop::TrashFolders& trash, std::string_view intent_text) {
  auto intent = desktop::parse_intent(intent_text, folder);
  if (!intent) return std::nullopt;
  if (intent->action.kind == desktop::IntentActionKind::Trash) return take_back_from_trash(folder, trash, *intent);
  if (const auto target = desktop::organise_target(*intent)) return finish_move(folder, *intent, *target);
  return std::nullopt;
}

}  // namespace brisvale::app
