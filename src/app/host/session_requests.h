// The phone's session requests, one function per kind, each over the workspace with the folder id
// that the request's session resolved to. WorkspaceHost::handle_session_request dispatches to
// them.
//
// Lock order, never reversed: the workspace lock (waited for at most 2 s, by the kinds that
// change the review session or the folder), then the sessions mutex, then the folder memory
// inside a stored change. The registry and history mutexes are taken and released before the
// sessions mutex. Every change is stored in the folder memory first and made in memory only
// after that write succeeded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/workspace/workspace.h"
#include "pairing/exec/desktop_host.h"
#include "pairing/protocol/client_body.h"

namespace brisvale::app {

// The folder id of "session-" and a folder id whose review session is held in memory; none for
// any other text and when the sessions mutex is poisoned.
std::optional<std::string> resolve_review_session(DesktopWorkspace& workspace, std::string_view session_id);

// "session": the first 100 pending decisions; the known revision is not compared.
pairing::SessionReply phone_resume(DesktopWorkspace& workspace, std::string_view folder_id);

// "decisions": one page of the pending decisions, after the revision check.
pairing::SessionReply phone_list_decisions(DesktopWorkspace& workspace, std::string_view folder_id,
                                           const pairing::body::ListDecisions& request);

// "decision_saved": stores a new or changed decision whose revision follows the stored one. The
// folder's place and the photo are checked once the workspace lock is held.
pairing::SessionReply phone_set_decision(DesktopWorkspace& workspace, std::string_view folder_id,
                                         const pairing::body::SetDecision& request);

// "session": every pending decision cleared, refused while an approval of the folder is open or
// the folder is not in place. An approval whose finish could not be written earlier is written
// again first.
pairing::SessionReply phone_reset_session(DesktopWorkspace& workspace, std::string_view folder_id,
                                          const pairing::body::ResetSession& request);

// "folder_created": a new subfolder the phone can offer under its own name.
pairing::SessionReply phone_create_folder(DesktopWorkspace& workspace, std::string_view folder_id,
                                          const pairing::body::CreateFolder& request);

// "sessions": an offered subfolder, reached without any link, granted as a folder of its own.
pairing::SessionReply phone_open_subfolder(DesktopWorkspace& workspace, std::string_view folder_id,
                                           const pairing::body::OpenSubfolder& request);

// "batch_result": the batch recorded and applied with origin "phone".
pairing::SessionReply phone_apply_batch(DesktopWorkspace& workspace, std::string_view folder_id,
                                        const pairing::ApplyBatch& batch);

// "batch_status": what became of each operation of the batch; reads only, without the
// workspace lock.
pairing::SessionReply phone_batch_status(DesktopWorkspace& workspace, std::string_view folder_id,
                                         const pairing::ApplyBatch& batch);

// "undo_result": one applied change undone by its undo token; without the workspace lock.
pairing::SessionReply phone_undo_operation(DesktopWorkspace& workspace, std::string_view folder_id,
                                           const pairing::body::UndoOperation& request);

}  // namespace brisvale::app
