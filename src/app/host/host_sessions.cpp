// The dispatch of the phone's session requests, and the kinds that read and change the review
// session and the folder: resume, list_decisions, set_decision, reset_session, create_folder and
// open_subfolder.
#include <filesystem>
#include <optional>
#include <utility>

#include "app/apply/approval.h"
#include "app/folders/folder_commands.h"
#include "app/folders/subfolder_commands.h"
#include "app/host/page_cursor.h"
#include "app/host/session_requests.h"
#include "app/host/workspace_host.h"
#include "app/names/destination_id.h"
#include "app/names/destinations.h"
#include "app/names/name_checks.h"
#include "app/records/review_records.h"
#include "app/records/review_session.h"
#include "app/store/folder_memory_store.h"
#include "app/store/history_store.h"
#include "app/views/session_views.h"
#include "app/workspace/open_folders.h"
#include "desktop/browser/reviewed_revision.h"

namespace brisvale::app {
namespace {

namespace reply = pairing::session_reply;
using pairing::JsonObject;
using pairing::JsonValue;
using pairing::SessionReply;

SessionReply message(JsonObject object) { return reply::Message{JsonValue(std::move(object))}; }
SessionReply message_or_unavailable(std::optional<JsonValue> value) {
  if (!value) return reply::Unavailable{};
  return reply::Message{std::move(*value)};
}
SessionReply rejected(pairing::ProtocolErrorCode code) { return reply::Rejected{code}; }

// The revision a stored decision must carry after `stored`: one more than its own, or 1 for an
// image without one.
bool follows_stored(const std::optional<pairing::PendingDecision>& stored, const pairing::PendingDecision& next) {
  return next.revision == (stored ? stored->revision + 1 : 1);
}

}  // namespace

SessionReply WorkspaceHost::handle_session_request(std::string_view, std::string_view folder_id,
                                                   const pairing::ClientBody& body) {
  DesktopWorkspace& workspace = *workspace_;
  return std::visit(
      [&](const auto& request) -> SessionReply {
        using Kind = std::decay_t<decltype(request)>;
        namespace b = pairing::body;
        if constexpr (std::is_same_v<Kind, b::Resume>) return phone_resume(workspace, folder_id);
        else if constexpr (std::is_same_v<Kind, b::ListDecisions>) return phone_list_decisions(workspace, folder_id, request);
        else if constexpr (std::is_same_v<Kind, b::SetDecision>) return phone_set_decision(workspace, folder_id, request);
        else if constexpr (std::is_same_v<Kind, b::ApplyBatch>) return phone_apply_batch(workspace, folder_id, request.batch);
        else if constexpr (std::is_same_v<Kind, b::BatchStatus>) return phone_batch_status(workspace, folder_id, request.batch);
        else if constexpr (std::is_same_v<Kind, b::UndoOperation>) return phone_undo_operation(workspace, folder_id, request);
        else if constexpr (std::is_same_v<Kind, b::CreateFolder>) return phone_create_folder(workspace, folder_id, request);
        else if constexpr (std::is_same_v<Kind, b::ResetSession>) return phone_reset_session(workspace, folder_id, request);
        else if constexpr (std::is_same_v<Kind, b::OpenSubfolder>) return phone_open_subfolder(workspace, folder_id, request);
        // The executor serves the listing and preview kinds through the host's data operations.
        else return reply::Unavailable{};
      },
      body);
}

SessionReply phone_resume(DesktopWorkspace& workspace, std::string_view folder_id) {
  return message_or_unavailable(build_decisions_reply(workspace, folder_id, "session", std::nullopt));
}

SessionReply phone_list_decisions(DesktopWorkspace& workspace, std::string_view folder_id,
                                  const pairing::body::ListDecisions& request) {
  if (!find_folder_in_place(workspace, folder_id)) return reply::Unavailable{};
  {
    auto sessions = workspace.sessions.lock();
    if (!sessions) return reply::Unavailable{};
    const auto found = (*sessions)->find(std::string(folder_id));
    if (found == (*sessions)->end()) return reply::Unavailable{};
    if (found->second.revision != request.expected_revision) return reply::StaleRevision{};
  }
  const auto cursor = parse_page_cursor(request.cursor);
  if (!cursor) return reply::Unavailable{};
  return message_or_unavailable(
      build_decisions_reply(workspace, folder_id, "decisions", DecisionPage{*cursor, request.limit}));
}

SessionReply phone_set_decision(DesktopWorkspace& workspace, std::string_view folder_id,
                                const pairing::body::SetDecision& request) {
  const pairing::PendingDecision& decision = request.decision;
  // The folder and the photo are checked under the workspace lock: a Check again holding it may
  // find another card at the place and set this folder's decisions aside, and the photo of the same
  // name then listed is not the one the phone decided on.
  auto held = lock_workspace_within(workspace);
  if (!held) return reply::Unavailable{};
  // No decision is written on a photo of a folder that is not in place.
  const auto root = find_folder_in_place(workspace, folder_id);
  if (!root) return reply::Unavailable{};
  std::optional<std::filesystem::path> relative;
  {
    auto browser = workspace.browser.lock();
    if (browser) relative = desktop::item_relative_path(**browser, folder_id, decision.image.id);
  }
  if (!relative) return reply::Unavailable{};
  // The decision names the revision the phone was shown; under that name there may now be other
  // bytes (another card's photo, or an edit), which nobody decided on.
  const auto listed_revision = desktop::reviewed_revision(*root, *relative);
  if (!listed_revision) return reply::Unavailable{};
  if (*listed_revision != decision.expected_image_revision) return reply::StaleRevision{};
  if (decision.destination && !resolve_destination_folder(*root, decision.destination->id)) {
    return reply::Unavailable{};
  }
  auto sessions = workspace.sessions.lock();
  if (!sessions) return reply::Unavailable{};
  const std::string id(folder_id);
  const auto found = (*sessions)->find(id);
  if (found == (*sessions)->end()) return reply::Unavailable{};
  ReviewSession& session = found->second;

  std::optional<pairing::PendingDecision> stored;
  if (const auto it = session.decisions.find(decision.image.id); it != session.decisions.end()) stored = it->second;
  if (stored != decision) {
    if (!follows_stored(stored, decision)) return reply::StaleRevision{};
    ReviewSessionWrite change;
    change.folder_id = id;
    change.revision = session.revision + 1;
    std::string text;
    write_pending_decision(text, decision);
    change.upserts.push_back(PendingRow{decision.image.id, std::move(text)});
    if (!save_review_session(workspace.folder_memory, change)) return reply::Unavailable{};
    session.decisions.insert_or_assign(decision.image.id, decision);
    session.revision = change.revision;
  }
  JsonObject object;
  object.put("type", "decision_saved");
  object.put("sessionId", review_session_id(id));
  object.put("revision", JsonValue::u64(session.revision));
  object.put("decision", pending_decision_to_value(decision));
  return message(std::move(object));
}

SessionReply phone_reset_session(DesktopWorkspace& workspace, std::string_view folder_id,
                                 const pairing::body::ResetSession& request) {
  auto held = lock_workspace_within(workspace);
  if (!held) return reply::Unavailable{};
  // The review of a folder that is not in place is kept for its own drive: a reset from the phone
  // of the drive now at the place would drop it.
  if (!find_folder_in_place(workspace, folder_id)) return reply::Unavailable{};
  const std::string id(folder_id);
  // A batch whose apply ended but whose finish could not be written is finished now, so that a
  // phone that only resets is not refused until it happens to send that batch again.
  retry_unfinished_approvals(workspace, id);
  // A batch of the folder that is being applied, or was interrupted, still names its decisions.
  const auto unfinished = has_unfinished_approval(workspace.history, id);
  if (!unfinished || *unfinished) return reply::Unavailable{};
  {
    auto sessions = workspace.sessions.lock();
    if (!sessions) return reply::Unavailable{};
    const auto found = (*sessions)->find(id);
    if (found == (*sessions)->end()) return reply::Unavailable{};
    ReviewSession& session = found->second;
    if (session.revision != request.expected_revision) return reply::StaleRevision{};
    ReviewSessionWrite change;
    change.folder_id = id;
    change.revision = session.revision + 1;
    change.clear_pending = ClearPending::Yes;
    if (!save_review_session(workspace.folder_memory, change)) return reply::Unavailable{};
    session.decisions.clear();
    session.revision = change.revision;
  }
  return phone_resume(workspace, folder_id);
}

SessionReply phone_create_folder(DesktopWorkspace& workspace, std::string_view folder_id,
                                 const pairing::body::CreateFolder& request) {
  const auto name = check_new_folder_name(request.name);
  if (!name) return rejected(pairing::ProtocolErrorCode::InvalidName);
  // The phone must be able to offer the new folder under exactly this name.
  const auto destination_id = encode_destination_id(*name);
  const auto shown = truncate_display_name(*name);
  if (!destination_id || !shown || *shown != *name) return rejected(pairing::ProtocolErrorCode::InvalidName);

  auto held = lock_workspace_within(workspace);
  if (!held) return reply::Unavailable{};
  const auto root = find_open_folder(workspace, folder_id);
  if (!root) return reply::Unavailable{};
  if (list_phone_destinations(*root).size() >= kMaxPhoneDestinations) {
    return rejected(pairing::ProtocolErrorCode::TooManyFolders);
  }
  if (auto made = make_subfolder(workspace, folder_id, *name); !made) {
    switch (made.error().kind) {
      case FolderErrorKind::InvalidName: return rejected(pairing::ProtocolErrorCode::InvalidName);
      case FolderErrorKind::AlreadyExists: return rejected(pairing::ProtocolErrorCode::AlreadyExists);
      default: return reply::Unavailable{};
    }
  }
  JsonObject object;
  object.put("type", "folder_created");
  object.put("sessionId", review_session_id(std::string(folder_id)));
  object.put("name", *name);
  object.put("destination",
             destination_ref_to_value(pairing::DestinationRef{pairing::DestinationKind::Folder, *destination_id}));
  return message(std::move(object));
}

SessionReply phone_open_subfolder(DesktopWorkspace& workspace, std::string_view folder_id,
                                  const pairing::body::OpenSubfolder& request) {
  const auto root = find_open_folder(workspace, folder_id);
  if (!root) return reply::Unavailable{};
  bool offered = false;
  for (const pairing::DiscoveredDestination& destination : list_phone_destinations(*root)) {
    if (destination.destination.id == request.destination_id) offered = true;
  }
  if (!offered) return reply::Unavailable{};
  const auto subfolder = resolve_destination_folder(*root, request.destination_id);
  if (!subfolder) return reply::Unavailable{};
  // The folder's root is kept canonical, so the joined path is canonical too unless a link
  // was put in its place.
  const auto canonical = desktop::open_authorized_folder(subfolder->path);
  if (!canonical || !granted_paths_equal(canonical->path, subfolder->path)) return reply::Unavailable{};

  // Granted by path once more, so the grant is checked against the path checked here: a link
  // swapped in meanwhile is refused and its folder not kept.
  const auto listing = grant_checked_folder(workspace, canonical->path);
  if (!listing) return reply::Unavailable{};
  auto session = describe_session(workspace, listing->id, listing->name);
  if (!session || !resolve_review_session(workspace, session->session_id)) return reply::Unavailable{};
  JsonObject object;
  object.put("type", "sessions");
  object.put("sessions", pairing::JsonArray{discovered_session_to_value(*session)});
  return message(std::move(object));
}

}  // namespace brisvale::app
