// The folder commands and the folder picker: listings, rescans, subfolders, revoking, choosing.
#include <utility>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/folders/subfolder_commands.h"
#include "app/records/command_records.h"
#include "app/review/folder_place.h"
#include "app/shell/commands/command_bodies.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::app {
namespace {

std::unexpected<std::string> folder_failure(const FolderError& error) {
  return std::unexpected(display_folder_error(error));
}

// The folder's view with the count of its decisions kept aside, which the folder memory holds; a
// count that cannot be read fails the reply, so that no kept decision is hidden without a word.
std::expected<FolderView, std::string> folder_view_of(DesktopWorkspace& workspace, desktop::FolderListing listing) {
  FolderView view = collect_folder_views(std::move(listing));
  auto kept = kept_aside_count(workspace, view.id);
  if (!kept) return folder_failure(folder_error_from_review(kept.error()));
  view.kept_aside = *kept;
  return view;
}

CommandOutcome folder_view_json(DesktopWorkspace& workspace, desktop::FolderListing listing) {
  auto view = folder_view_of(workspace, std::move(listing));
  if (!view) return std::unexpected(std::move(view.error()));
  pairing::CompactJsonWriter out;
  write_folder_listing(*view, out);
  return out.take();
}

std::string names_json(const std::vector<std::string>& names) {
  pairing::CompactJsonWriter out;
  out.begin_array();
  for (const auto& name : names) out.string(name);
  out.end_array();
  return out.take();
}

// The reply's size, near enough to reserve it at once: the folders' fields and, per item, its id,
// its name and the keys and punctuation around them (escapes aside).
size_t estimated_reply_size(const std::vector<desktop::FolderListing>& listings) {
  constexpr size_t kPerFolder = 96;
  constexpr size_t kPerItem = 24;
  size_t bytes = 2;
  for (const auto& listing : listings) {
    bytes += kPerFolder + listing.id.size() + listing.name.size();
    for (const auto& item : listing.items) bytes += kPerItem + item.id.size() + item.name.size();
  }
  return bytes;
}

}  // namespace

CommandOutcome list_folders_job(CommandInput& input) {
  auto listings = list_open_folders(*input.state->workspace);
  if (!listings) return folder_failure(listings.error());
  pairing::CompactJsonWriter out;
  out.reserve(estimated_reply_size(*listings));
  out.begin_array();
  for (auto& listing : *listings) {
    auto view = folder_view_of(*input.state->workspace, std::move(listing));
    if (!view) return std::unexpected(std::move(view.error()));
    write_folder_listing(*view, out);
  }
  out.end_array();
  return out.take();
}

CommandOutcome rescan_folder_job(CommandInput& input) {
  auto listing = rescan_open_folder(*input.state->workspace, input.text(0));
  if (!listing) return folder_failure(listing.error());
  return folder_view_json(*input.state->workspace, std::move(*listing));
}

CommandOutcome check_folder_again_job(CommandInput& input) {
  auto listing = check_folder_again(*input.state->workspace, input.text(0));
  if (!listing) return folder_failure(listing.error());
  return folder_view_json(*input.state->workspace, std::move(*listing));
}

CommandOutcome drop_kept_decisions_job(CommandInput& input) {
  auto dropped = drop_kept_decisions(*input.state->workspace, input.text(0));
  if (!dropped) return folder_failure(dropped.error());
  return std::string("null");
}

CommandOutcome list_subfolders_job(CommandInput& input) {
  auto names = list_subfolder_names(*input.state->workspace, input.text(0));
  if (!names) return folder_failure(names.error());
  return names_json(*names);
}

CommandOutcome create_subfolder_job(CommandInput& input) {
  auto names = create_subfolder_and_list(*input.state->workspace, input.text(0), input.text(1));
  if (!names) return folder_failure(names.error());
  return names_json(*names);
}

CommandOutcome revoke_folder_job(CommandInput& input) {
  auto forgotten = forget_folder(*input.state->workspace, input.text(0));
  if (!forgotten) return folder_failure(forgotten.error());
  return std::string("null");
}

CommandOutcome disk_access_blocked_job(CommandInput& input) {
  auto blocked = is_disk_access_blocked(*input.state->workspace, input.text(0));
  if (!blocked) return folder_failure(blocked.error());
  return std::string(*blocked ? "true" : "false");
}

// The reply to a folder the person has just granted, shared with every paired phone.
CommandOutcome granted_folder_reply(CommandInput& input, FolderResult<desktop::FolderListing> listing) {
  if (!listing) return folder_failure(listing.error());
  // The folder stays open and granted when sharing fails: only the phones miss it until it is
  // chosen again or a new invitation offers it.
  if (!input.state->pairing->store()->grant_source_to_all(listing->id)) {
    return std::unexpected(std::string(kFolderNotShared));
  }
  return folder_view_json(*input.state->workspace, std::move(*listing));
}

CommandOutcome choose_folder_job(CommandInput& input) {
  FolderPick pick = input.app->pick_folder(kChooseFolderTitle);
  if (pick.kind == FolderPickKind::Cancelled) return std::string("null");
  if (pick.kind == FolderPickKind::NotLocal) return std::unexpected(std::string(kChooseLocalFolder));
  return granted_folder_reply(input, grant_folder(*input.state->workspace, pick.path));
}

CommandOutcome start_new_review_job(CommandInput& input) {
  return granted_folder_reply(input, start_new_review(*input.state->workspace, input.text(0)));
}

// [{"id","name","reviewed","pending","keptAside","state"}]: the remembered folders that are not open
// or not in place, with whether they keep a review (pending, or kept aside for other drives) and
// what is true of each ("away", "otherDrive").
CommandOutcome list_waiting_folders_job(CommandInput& input) {
  auto waiting = list_waiting_folders(*input.state->workspace);
  if (!waiting) return folder_failure(waiting.error());
  pairing::CompactJsonWriter out;
  out.begin_array();
  for (const WaitingFolder& folder : *waiting) {
    out.begin_object();
    out.key("id");
    out.string(folder.id);
    out.key("name");
    out.string(folder.name);
    out.key("reviewed");
    out.boolean(folder.reviewed);
    out.key("pending");
    out.boolean(folder.pending);
    out.key("keptAside");
    out.boolean(folder.kept_aside);
    out.key("state");
    out.string(folder_presence_word(folder.presence));
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace brisvale::app
