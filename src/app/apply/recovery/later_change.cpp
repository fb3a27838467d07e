#include "app/apply/recovery/later_change.h"

#include <vector>

#include "app/store/history_store.h"
#include "app/workspace/workspace_error.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_intent.h"

namespace brisvale::app {
namespace {

constexpr std::string_view kJournalUnreadable = "The operation journal could not be read.";

// Whether the two intents name one photo of the folder: the intent's root is the folder's, and
// its source and reviewed fingerprint are the same.
bool same_photo(std::string_view intent, const desktop::IntentPhotoText& photo,
                const desktop::AuthorizedFolder& folder) {
  if (!desktop::parse_intent(intent, folder)) return false;
  const auto other = desktop::intent_photo_text(intent);
  return other && *other == photo;
}

}  // namespace

std::expected<std::optional<LaterChange>, std::string> find_later_applied_change(
    DesktopWorkspace& workspace, const desktop::AuthorizedFolder& folder, std::string_view id,
    std::string_view intent, int64_t created_at) {
  const auto photo = desktop::intent_photo_text(intent);
  if (!photo) return std::optional<LaterChange>{};
  std::vector<LaterChange> applied;
  {
    auto journal = lock_workspace(workspace.journal);
    if (!journal) return std::unexpected(display_workspace_error(journal.error()));
    // The reviewed fingerprint's text is in every intent of the photo; the few rows holding it are
    // then read field by field.
    auto ids = desktop::applied_ids_with_intent(**journal, id, photo->before);
    if (!ids) return std::unexpected(std::string(kJournalUnreadable));
    for (const std::string& other : *ids) {
      auto entry = desktop::load_operation(**journal, other);
      if (!entry) return std::unexpected(std::string(kJournalUnreadable));
      if (!*entry || !same_photo((*entry)->intent, *photo, folder)) continue;
      auto undone = desktop::find_undo_receipt(**journal, "", other);
      if (!undone) return std::unexpected(std::string(kJournalUnreadable));
      if (*undone) continue;
      auto outcome = desktop::parse_outcome((*entry)->outcome.value_or(""));
      if (!outcome) return std::unexpected(std::string(kJournalUnreadable));
      applied.push_back(LaterChange{other, std::move(*outcome)});
    }
  }
  for (LaterChange& change : applied) {
    auto row = find_history_entry(workspace.history, change.id);
    if (!row) return std::unexpected(display_history_store_error(row.error()));
    // An applied change without its history row is not known to be the later one. The order is
    // that of its apply: a change recorded before this one (a released one taken up again keeps its
    // first row) that applied after this one was recorded moved the photo after it.
    if (*row && (*row)->completed_at.value_or((*row)->created_at) >= created_at) {
      return std::optional<LaterChange>(std::move(change));
    }
  }
  return std::optional<LaterChange>{};
}

}  // namespace brisvale::app
