#include "app/apply/second_names.h"

#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "desktop/hash/fingerprint.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/trash/trash_search.h"
#include "platform/dir_fs.h"
#include "platform/link_count.h"
#include "platform/trash_info.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;

// How a record names the Trash name that a move left beside the photo still in place; the move's
// own park reason says it so, and so does every reason this sweep parks with.
constexpr std::string_view kInTrashAt = "in Trash at ";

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

// The Trash locations that the change's record names, each up to the "; " or ": " that ends its
// clause, or the end of the text. A location that cannot be read off whole is not taken.
std::vector<std::string> recorded_trash_names(std::string_view recorded) {
  std::vector<std::string> locations;
  for (size_t at = recorded.find(kInTrashAt); at != std::string_view::npos; at = recorded.find(kInTrashAt, at + 1)) {
    std::string_view rest = recorded.substr(at + kInTrashAt.size());
    const size_t end = std::min(rest.find("; "), rest.find(": "));
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    if (!rest.empty()) locations.emplace_back(rest);
  }
  return locations;
}

// None once no record is kept for `token`, else why one is.
std::optional<std::string> remove_record(const fs::path& record_folder, const std::string& token) {
  auto info = platform::open_path(record_folder, O_RDONLY | O_DIRECTORY);
  if (!info) return info.error().display();
  auto removed = platform::remove_trash_info(info->get(), token);
  if (!removed && removed.error().kind() != platform::OsErrorKind::NotFound) return removed.error().display();
  return std::nullopt;
}

// Whether the file at `relative` may still have a name besides that one.
bool has_other_names(const desktop::AuthorizedFolder& folder, const fs::path& relative) {
  auto links = platform::link_count_beneath(folder.dir->get(), relative.native());
  return !links || *links != 1;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (const std::string& part : texts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The Trash name of the photo still in place that this change's record names goes, its record
// first: a record must not say that a photo in place was deleted, and one left without its file
// would list nothing. Any other second name is left alone: one that another applied change holds
// is that change's deleted file, and one that no record names may be another change's too.
std::optional<std::string> take_back_from_trash(const desktop::AuthorizedFolder& folder,
                                                const desktop::TrashFolders& trash,
                                                const desktop::OperationIntent& intent, std::string_view recorded,
                                                const HeldElsewhere& held) {
  std::vector<std::string> ours = recorded_trash_names(recorded);
  std::vector<std::string> unclaimed;
  const desktop::TrashSecondNames seconds = desktop::trash_second_names(trash, folder, intent.file.relative);
  for (const desktop::TrashSecondName& second : seconds.found) {
    const std::string location = shown(second.trash.path / second.token);
    if (held(location)) continue;
    const auto our = std::find(ours.begin(), ours.end(), location);
    if (our == ours.end()) {
      unclaimed.push_back(location);
      continue;
    }
    const std::string left = "the file is still in place and " + std::string(kInTrashAt) + location + ": ";
    if (second.record_folder) {
      if (auto kept = remove_record(*second.record_folder, second.token)) {
        return left + "its Trash record could not be removed: " + *kept;
      }
    }
    auto removed = desktop::remove_second_name(folder, intent.file.relative, second.trash, second.token);
    if (!removed) return left + desktop::display_fs_safety_error(removed.error());
    ours.erase(our);
  }
  std::string reason;
  if (!unclaimed.empty()) {
    reason = "the file in its place also has the name " + joined(unclaimed) +
             ", which no record of this change names; it was left as it is";
  } else if (!seconds.unlisted.empty() && has_other_names(folder, intent.file.relative)) {
    // A Trash folder that could not be listed may hold this change's Trash name.
    reason = "the file in its place has another name, and not every Trash folder could be listed to look for it "
             "(not listed: " + joined(seconds.unlisted) + "); it was not taken as untouched";
  } else {
    return std::nullopt;
  }
  // The names the record gives stay in the reason, for the next look.
  for (const std::string& location : ours) reason += "; its move had left it " + std::string(kInTrashAt) + location;
  return reason;
}

}  // namespace

std::optional<std::string> clear_second_names(const desktop::AuthorizedFolder& folder,
                                              const desktop::TrashFolders& trash, std::string_view intent_text,
                                              std::string_view recorded, const HeldElsewhere& held) {
  auto intent = desktop::parse_intent(intent_text, folder);
  if (!intent) return std::nullopt;
  if (intent->action.kind == desktop::IntentActionKind::Trash) {
    return take_back_from_trash(folder, trash, *intent, recorded, held);
  }
  if (const auto target = desktop::organise_target(*intent)) return finish_move(folder, *intent, *target);
  return std::nullopt;
}

}  // namespace brisvale::app
