// The bodies of the window's folder, review, history, pairing and picker commands: each is one
// blocking-pool job over the back end's own function, answering the record it returns as compact
// JSON, or its one sentence.
//
// Each body reads its arguments from the input in the order of its table entry
// (dispatch/command_table.cpp) and only the half of the application state it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/dispatch/command_table.h"

namespace brisvale::app {

// Folders (folder_jobs.cpp).
CommandOutcome list_folders_job(CommandInput& input);
CommandOutcome rescan_folder_job(CommandInput& input);     // folderId
CommandOutcome list_subfolders_job(CommandInput& input);   // folderId
CommandOutcome create_subfolder_job(CommandInput& input);  // folderId, name
CommandOutcome revoke_folder_job(CommandInput& input);     // folderId
CommandOutcome choose_folder_job(CommandInput& input);
CommandOutcome start_new_review_job(CommandInput& input);      // folderId
CommandOutcome list_waiting_folders_job(CommandInput& input);
CommandOutcome check_folder_again_job(CommandInput& input);     // folderId
CommandOutcome drop_kept_decisions_job(CommandInput& input);    // folderId
CommandOutcome disk_access_blocked_job(CommandInput& input);  // folderId

// Review (review_jobs.cpp).
CommandOutcome image_preview_job(CommandInput& input);             // folderId, imageId, detail
CommandOutcome session_overview_job(CommandInput& input);          // folderId
CommandOutcome discard_pending_decision_job(CommandInput& input);  // folderId, imageId
CommandOutcome confirm_pending_batch_job(CommandInput& input);     // folderId, expectedRevision

// History (history_jobs.cpp).
CommandOutcome list_operations_job(CommandInput& input);
CommandOutcome undo_operation_job(CommandInput& input);       // operationId (a journal id)
CommandOutcome reconcile_operation_job(CommandInput& input);  // operationId (a journal id)

// Pairing and paired phones (pairing_jobs.cpp, device_jobs.cpp).
CommandOutcome pairing_service_status_job(CommandInput& input);
CommandOutcome start_pairing_service_job(CommandInput& input);  // bindHost (optional)
CommandOutcome stop_pairing_service_job(CommandInput& input);
CommandOutcome create_pairing_invitation_job(CommandInput& input);  // ttlSecs (optional)
CommandOutcome list_paired_devices_job(CommandInput& input);
CommandOutcome revoke_paired_device_job(CommandInput& input);  // deviceId

inline constexpr std::string_view kChooseFolderTitle = "Choose a photo folder";
inline constexpr std::string_view kChooseLocalFolder = "Choose a folder on this computer.";
inline constexpr std::string_view kFolderNotShared = "The folder could not be shared with your phone.";
inline constexpr std::string_view kDeviceNotRevoked = "The device could not be revoked.";
inline constexpr std::string_view kChooseFolderFirst =
    "Choose a photo folder first. A phone can only be paired to folders you have opened.";
inline constexpr std::string_view kTurnPairingOn = "Turn pairing on first.";
// Only at the store's limit of open invitations; the store's other failures give its own sentence.
inline constexpr std::string_view kInvitationNotCreated =
    "An invitation could not be created. Wait for earlier ones to expire.";
inline constexpr std::string_view kPairingDetailsNotBuilt = "The pairing details could not be built.";

inline constexpr std::string_view kJpegDataUrlPrefix = "data:image/jpeg;base64,";

// An invitation lives 300 s unless the window asks otherwise, and never less than 30 s or more
// than 900 s.
inline constexpr int64_t kDefaultInvitationSecs = 300;
inline constexpr int64_t kShortestInvitationSecs = 30;
inline constexpr int64_t kLongestInvitationSecs = 900;

// The lifetime for a requested "ttlSecs": the default when absent, else clamped to the bounds.
uint64_t invitation_lifetime_secs(std::optional<int64_t> requested);

// "desktop-undo-" + a fresh version-4 UUID: every undo click is a request of its own.
std::string new_undo_request_id();

}  // namespace brisvale::app
