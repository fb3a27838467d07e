/*
 * Holds the fixed list of commands and finds an entry by its name. The table is a compile-time
 * constant, and its name lengths are checked during compilation against the same bounds that
 * find_command uses to turn names away early. The dispatcher takes the entry found here and reads
 * from it where to run the body and which arguments to read first. Entries live as long as the
 * program, so the returned pointers and span stay valid.
 */
#include "app/shell/dispatch/command_table.h"

#include "app/shell/commands/command_bodies.h"
#include "app/shell/dispatch/on_the_spot_commands.h"

namespace brisvale::app {
namespace {

// An argument's place in its entry is the index its body uses: `detail` is third in image_preview,
// and image_preview_job reads it with flag(2). Reorder the two together. An entry holds at most
// kMaxCommandArgs arguments; one more would index past the array, which the compiler rejects in a
// constant like this.
constexpr CommandSpec kCommandTable[] = {
    on_the_spot_command("open_trash", open_trash_command),
    on_the_spot_command("runtime_info", runtime_info_command),
    on_the_spot_command("open_disk_access_settings", open_disk_access_settings_command),
    pool_command("list_folders", list_folders_job),
    pool_command("rescan_folder", rescan_folder_job, {{"folderId", ArgKind::Text}}),
    pool_command("list_subfolders", list_subfolders_job, {{"folderId", ArgKind::Text}}),
    pool_command("create_subfolder", create_subfolder_job, {{"folderId", ArgKind::Text}, {"name", ArgKind::Text}}),
    pool_command("revoke_folder", revoke_folder_job, {{"folderId", ArgKind::Text}}),
    pool_command("image_preview", image_preview_job,
                 {{"folderId", ArgKind::Text}, {"imageId", ArgKind::Text}, {"detail", ArgKind::Bool}}),
    pool_command("session_overview", session_overview_job, {{"folderId", ArgKind::Text}}),
    pool_command("discard_pending_decision", discard_pending_decision_job,
                 {{"folderId", ArgKind::Text}, {"imageId", ArgKind::Text}}),
    pool_command("confirm_pending_batch", confirm_pending_batch_job,
                 {{"folderId", ArgKind::Text}, {"expectedRevision", ArgKind::Unsigned64}}),
    pool_command("list_operations", list_operations_job),
    pool_command("reconcile_operation", reconcile_operation_job, {{"operationId", ArgKind::Text}}),
    pool_command("undo_operation", undo_operation_job, {{"operationId", ArgKind::Text}}),
    pool_command("pairing_service_status", pairing_service_status_job),
    pool_command("start_pairing_service", start_pairing_service_job, {{"bindHost", ArgKind::OptionalText}}),
    pool_command("stop_pairing_service", stop_pairing_service_job),
    pool_command("create_pairing_invitation", create_pairing_invitation_job, {{"ttlSecs", ArgKind::OptionalSigned64}}),
    pool_command("list_paired_devices", list_paired_devices_job),
    pool_command("revoke_paired_device", revoke_paired_device_job, {{"deviceId", ArgKind::Text}}),
    pool_command("choose_folder", choose_folder_job),
    pool_command("start_new_review", start_new_review_job, {{"folderId", ArgKind::Text}}),
    pool_command("list_waiting_folders", list_waiting_folders_job),
    pool_command("check_folder_again", check_folder_again_job, {{"folderId", ArgKind::Text}}),
    pool_command("drop_kept_decisions", drop_kept_decisions_job, {{"folderId", ArgKind::Text}}),
    pool_command("disk_access_blocked", disk_access_blocked_job, {{"folderId", ArgKind::Text}}),
};

// Every name of the window's commands is 10 to 25 bytes long; anything else is refused before
// any comparison.
constexpr size_t kShortestName = 10;
// Both bounds are reached: open_trash has 10 bytes, create_pairing_invitation 25.
constexpr size_t kLongestName = 25;

constexpr bool names_within_bounds() {
  for (const auto& spec : kCommandTable) {
    if (spec.name.size() < kShortestName || spec.name.size() > kLongestName) return false;
  }
  return true;
}
// A new command with a shorter or longer name stops the build here until the bounds are changed;
// without this check find_command would refuse that name although it is in the table. The message
// spells out the numbers, so change it along with the constants.
static_assert(names_within_bounds(), "a command name outside the 10..25 byte bounds");

}  // namespace

std::span<const CommandSpec> command_table() { return kCommandTable; }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  // A linear scan in which the first match wins, so names have to be unique. A near miss such as
  // list_folder, 11 bytes long, passes the length bounds and ends in the null below.
  for (const auto& spec : kCommandTable) {
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace brisvale::app
