// Test support: a small scene of real photo changes run while the disk fills up. Three photo
// folders are granted: "Desk" applied from the window (two deletes, two moves), "Phone" applied
// by the phone's request (a delete and a move) and "Left", whose one move was interrupted by an
// earlier failed write after the file moved (left in flight for a reconciliation). The work is
// the window's apply, the phone's apply, the undo of one applied delete and the reconciliation of
// the interrupted move, all under the write-fault seam; the checks say what every moment must
// hold, and the recovery what a restart with space given back must be able to do.
// Header-only, so it stays out of the product library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/apply/approval.h"
#include "app/apply/operation_history.h"
#include "app/apply/recovery/undo.h"
#include "app/apply/run/apply_engine.h"
#include "app/folders/folder_commands.h"
#include "app/host/session_requests.h"
#include "app/records/review_records.h"
#include "app/records/review_session.h"
#include "app/review/reconcile_command.h"
#include "app/store/folder_memory_store.h"
#include "app/store/history_store.h"
#include "app/test_support/phone_results.h"
#include "app/test_support/temp_folder.h"
#include "app/workspace/open_folders.h"
#include "app/workspace/workspace.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal.h"
#include "desktop/operations/operation_outcome.h"
#include "platform/write_faults.h"

namespace brisvale::app::test_support {

namespace fault_scene_detail {

namespace fs = std::filesystem;

enum class Change { Delete, Move };

struct Photo {
  std::string folder;
  std::string name;
  Change change;
  std::string operation_id;
  std::string bytes;
};

inline constexpr const char* kDestination = "Sorted";
inline constexpr const char* kDeskFolder = "Desk";
inline constexpr const char* kPhoneFolder = "Phone";
inline constexpr const char* kLeftFolder = "Left";
inline constexpr const char* kFolders[] = {kDeskFolder, kPhoneFolder, kLeftFolder};
// The applied delete the work undoes.
inline constexpr const char* kUndoneOperation = "desk-delete-1";

inline std::vector<Photo> scene_photos() {
  std::vector<Photo> photos = {
      {kDeskFolder, "d1.jpg", Change::Delete, kUndoneOperation, {}},
      {kDeskFolder, "d2.jpg", Change::Delete, "desk-delete-2", {}},
      {kDeskFolder, "m1.jpg", Change::Move, "desk-move-1", {}},
      {kDeskFolder, "m2.jpg", Change::Move, "desk-move-2", {}},
      {kPhoneFolder, "p1.jpg", Change::Delete, "phone-delete-1", {}},
      {kPhoneFolder, "p2.jpg", Change::Move, "phone-move-1", {}},
      {kLeftFolder, "s1.jpg", Change::Move, "left-move-1", {}},
  };
  // Distinct bytes of a few kilobytes each: every photo is told by its bytes wherever it lies.
  for (size_t i = 0; i < photos.size(); ++i) {
    std::string& bytes = photos[i].bytes;
    bytes.resize(2048 + 512 * i);
    uint32_t state = 0x9e3779b9u * static_cast<uint32_t>(i + 1);
    for (char& c : bytes) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
  }
  return photos;
}

// What the work's replies claimed, to be held against the disk.
struct Replies {
  std::vector<std::string> said_applied;  // operation ids a reply gave as applied
  std::vector<std::string> said_unchanged;  // operation ids a reply gave as "Nothing was changed."
  std::optional<std::string> undo_status;
  std::optional<std::string> reconcile_status;
};

enum class Place { Missing, Source, Destination, Trash, Elsewhere, Several };

}  // namespace fault_scene_detail

// How far the records must have caught up: while the disk is full only what they claim must be
// true; after a restart every History row follows its journal entry; after the recovery nothing
// is left in flight or needing attention.
enum class Settled : uint8_t { Running, Restarted, Recovered };

class WriteFaultScene {
 public:
  using Photo = fault_scene_detail::Photo;
  using Change = fault_scene_detail::Change;
  using Place = fault_scene_detail::Place;
  using Replies = fault_scene_detail::Replies;

  // Writes the photos under `dir` and points the Trash there; the workspace is not open yet.
  explicit WriteFaultScene(std::filesystem::path dir) : dir_(std::move(dir)), photos_(fault_scene_detail::scene_photos()) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "xdg");
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    for (const char* folder : fault_scene_detail::kFolders) {
      fs::create_directories(dir_ / folder / fault_scene_detail::kDestination);
    }
    for (const Photo& photo : photos_) write_file_bytes(dir_ / photo.folder / photo.name, photo.bytes);
  }

  const std::vector<std::string>& problems() const { return problems_; }

  // Opens the workspace and grants the three folders, as a start of the program that has them
  // remembered; their review sessions come back from the folder memory.
  bool open() {
    auto opened = open_workspace(dir_ / "data", std::nullopt);
    if (!opened) return problem("the workspace does not open: " + display_workspace_error(opened.error()));
    workspace_ = *opened;
    for (const char* folder : fault_scene_detail::kFolders) {
      auto granted = grant_folder(*workspace_, std::filesystem::canonical(dir_ / folder));
      if (!granted) return problem(std::string("the folder ") + folder + " does not open: " + display_folder_error(granted.error()));
      folder_ids_[folder] = granted->id;
      for (const auto& item : granted->items) image_ids_[std::string(folder) + "/" + item.name] = item.id;
    }
    return true;
  }

  void close() { workspace_.reset(); }

  // Stores a decision for every photo, as the reviewer makes them, and builds each folder's batch.
  bool decide() {
    for (const char* folder : fault_scene_detail::kFolders) {
      std::vector<pairing::PlannedOperation> operations;
      for (const Photo& photo : photos_) {
        if (photo.folder != folder) continue;
        auto decision = decision_for(photo);
        if (!decision) return false;
        operations.push_back({photo.operation_id, *decision});
      }
      if (!store_decisions(folder, operations)) return false;
      pairing::ApplyBatch& batch = batches_[folder];
      batch.id = std::string("batch-") + folder;
      batch.session_id = review_session_id(folder_ids_[folder]);
      batch.source = {pairing::SourceKind::Computer, folder_ids_[folder]};
      batch.expected_session_revision = session_revision(folder);
      batch.confirmed_at = "2024-05-01T10:00:00Z";
      batch.operations = std::move(operations);
    }
    return true;
  }

  // Applies the "Left" batch with writes failing from the `fail_from`-th on.
  void apply_left_failing_from(uint64_t fail_from) {
    platform::arm_write_faults(fail_from);
    (void)record_approval(*workspace_, folder_ids_[fault_scene_detail::kLeftFolder], "desktop",
                          batches_[fault_scene_detail::kLeftFolder]);
    platform::disarm_write_faults();
  }

  // True when the "Left" move is in flight with its photo already in the destination.
  bool left_interrupted_after_the_move() {
    const Photo& photo = photo_of(fault_scene_detail::kLeftFolder);
    const auto entry = journal_entry(photo);
    return entry && entry->state == desktop::OperationState::InFlight && place_of(photo) == Place::Destination;
  }

  // The work: the window's apply, the phone's apply, an undo and a reconciliation, one after the
  // other whatever each answers.
  Replies run_work() {
    using namespace fault_scene_detail;
    Replies replies;
    {
      auto held = lock_workspace_within(*workspace_);
      auto outcomes = record_approval(*workspace_, folder_ids_[kDeskFolder], "desktop", batches_[kDeskFolder]);
      if (outcomes) note_applied(*outcomes, replies);
    }
    note_applied(phone_apply_batch(*workspace_, folder_ids_[kPhoneFolder], batches_[kPhoneFolder]), replies);
    const Photo& undone = photo_by_operation(kUndoneOperation);
    if (auto undo = undo_history_entry(*workspace_, journal_id(undone), "sweep-undo")) replies.undo_status = undo->status;
    const Photo& left = photo_of(kLeftFolder);
    if (auto reconciled = reconcile_history_entry(*workspace_, journal_id(left))) {
      replies.reconcile_status = reconciled->status;
    }
    return replies;
  }

  // Every photo exactly once with its bytes: in its folder, in its destination (a move) or in a
  // Trash with its record (a delete); nothing else left beside them.
  void check_places(const std::string& when) {
    namespace fs = std::filesystem;
    std::map<std::string, std::vector<fs::path>> by_bytes;
    for (const fs::path& dir : searched_dirs()) {
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) by_bytes[read_file_bytes(entry.path())].push_back(entry.path());
      }
    }
    for (const Photo& photo : photos_) {
      const auto found = by_bytes.find(photo.bytes);
      if (found == by_bytes.end()) {
        problem(when + ": " + photo.name + " is lost");
        continue;
      }
      if (found->second.size() > 1) problem(when + ": " + photo.name + " is in " + std::to_string(found->second.size()) + " places");
      for (const fs::path& path : found->second) check_place(when, photo, path);
      by_bytes.erase(found);
    }
    for (const auto& [bytes, paths] : by_bytes) problem(when + ": an unexpected file " + paths.front().filename().string());
    const fs::path info = dir_ / "xdg" / "Trash" / "info";
    if (fs::exists(info)) {
      for (const auto& entry : fs::directory_iterator(info)) {
        const fs::path file = dir_ / "xdg" / "Trash" / "files" / entry.path().stem();
        if (!fs::exists(file)) problem(when + ": a Trash record without its file");
      }
    }
  }

  // The journal, the History and the disk tell the same story, as far as `settled` asks.
  void check_records(const std::string& when, Settled settled) {
    for (const Photo& photo : photos_) {
      const auto entry = journal_entry(photo);
      const auto state = entry ? entry->state : desktop::OperationState::Pending;
      auto history = find_history_entry(workspace_->history, journal_id(photo));
      if (!history) {
        problem(when + ": the History row of " + photo.name + " does not read");
        continue;
      }
      const bool completed = *history && (*history)->completed_at.has_value();
      const std::string state_text(desktop::operation_state_text(state));
      if (completed && state != desktop::OperationState::Applied) {
        problem(when + ": the History gives " + photo.name + " as done, the journal as " + state_text);
      }
      if (settled != Settled::Running && state == desktop::OperationState::Applied && *history && !completed) {
        problem(when + ": the History gives " + photo.name + " as waiting, the journal as applied");
      }
      const Place place = place_of(photo);
      switch (state) {
        case desktop::OperationState::Pending:
        case desktop::OperationState::Approved:
          if (place != Place::Source) problem(when + ": " + photo.name + " is " + state_text + " but left its folder");
          break;
        case desktop::OperationState::InFlight:
          if (settled == Settled::Recovered) problem(when + ": " + photo.name + " is still in flight");
          break;
        case desktop::OperationState::NeedsAttention:
          if (settled == Settled::Recovered) problem(when + ": " + photo.name + " needs attention");
          break;
        case desktop::OperationState::Applied:
          if (undone(photo)) {
            if (place != Place::Source) problem(when + ": " + photo.name + " has an undo receipt but is not back");
          } else if (place == Place::Source) {
            problem(when + ": " + photo.name + " is back in its folder, but the journal records it applied, not undone");
          } else if (!at_recorded_place(*entry, photo)) {
            problem(when + ": " + photo.name + " is applied but not where its record says");
          }
          break;
      }
    }
  }

  // No reply claims a change that the disk and the journal do not show.
  void check_replies(const std::string& when, const Replies& replies) {
    if (!replies.said_unchanged.empty()) {
      const auto history = list_operation_history(*workspace_);
      for (const std::string& operation_id : replies.said_unchanged) {
        const std::string id = journal_id(photo_by_operation(operation_id));
        for (const OperationEntry& entry : history.value_or(std::vector<OperationEntry>{})) {
          if (entry.id == id && (entry.state == "in_flight" || entry.state == "needs_attention")) {
            problem(when + ": a reply says nothing was changed for " + entry.filename + ", which the History lists " +
                    entry.state);
          }
        }
      }
    }
    for (const std::string& operation_id : replies.said_applied) {
      const Photo& photo = photo_by_operation(operation_id);
      const auto entry = journal_entry(photo);
      // The change the work went on to undo may be back in its folder, whatever the undo answered.
      const Place place = place_of(photo);
      const bool undo_ran = operation_id == fault_scene_detail::kUndoneOperation && replies.undo_status.has_value();
      const bool as_said = place == changed_place(photo) || (place == Place::Source && (undo_ran || undone(photo)));
      if (!entry || entry->state != desktop::OperationState::Applied || !as_said) {
        problem(when + ": a reply says " + photo.name + " was applied, which did not happen");
      }
    }
    const Photo& undone_photo = photo_by_operation(fault_scene_detail::kUndoneOperation);
    if (replies.undo_status == "undone" && (!undone(undone_photo) || place_of(undone_photo) != Place::Source)) {
      problem(when + ": the undo says " + undone_photo.name + " was undone, which did not happen");
    }
    const Photo& left = photo_of(fault_scene_detail::kLeftFolder);
    const auto left_entry = journal_entry(left);
    if (replies.reconcile_status == "applied" &&
        (!left_entry || left_entry->state != desktop::OperationState::Applied || place_of(left) != Place::Destination)) {
      problem(when + ": the reconciliation says " + left.name + " was applied, which the journal does not show");
    }
  }

  // The phone's batch_status: a change it gives as applied is applied, and where it says.
  void check_phone_status(const std::string& when) {
    using namespace fault_scene_detail;
    const auto reply = phone_batch_status(*workspace_, folder_ids_[kPhoneFolder], batches_[kPhoneFolder]);
    const auto* message = std::get_if<pairing::session_reply::Message>(&reply);
    const auto* object = message ? message->value.as_object() : nullptr;
    const auto* list = object ? object->find("operations") : nullptr;
    if (!list || !list->as_array()) {
      problem(when + ": the phone's batch status is not answered");
      return;
    }
    for (const auto& item : *list->as_array()) {
      const auto* fields = item.as_object();
      const auto* id = fields ? fields->find("operationId") : nullptr;
      const auto* state = fields ? fields->find("state") : nullptr;
      if (!id || !id->as_string() || !state || !state->as_string() || *state->as_string() != "applied") continue;
      const Photo& photo = photo_by_operation(*id->as_string());
      const auto* undone_flag = fields->find("undone");
      const bool said_undone = undone_flag && undone_flag->as_bool() && *undone_flag->as_bool();
      const auto entry = journal_entry(photo);
      if (!entry || entry->state != desktop::OperationState::Applied ||
          place_of(photo) != (said_undone ? Place::Source : changed_place(photo))) {
        problem(when + ": the phone's batch status gives " + photo.name + " as applied" +
                (said_undone ? " and undone" : "") + ", which the disk does not show");
      }
    }
  }

  // After a restart no approval of a desktop batch is left open: nothing runs such a batch again,
  // so an open one would refuse the phone's reset of its folder for good. A phone approval may
  // stay open for the phone to send its batch again; the recovery's resets show it then ends.
  void check_no_desktop_approval_open(const std::string& when) {
    for (const char* folder : {fault_scene_detail::kDeskFolder, fault_scene_detail::kLeftFolder}) {
      const auto unfinished = has_unfinished_approval(workspace_->history, folder_ids_[folder]);
      if (!unfinished || *unfinished) {
        problem(when + ": the phone's reset of " + folder + " is refused, a desktop approval is left open");
      }
    }
  }

  // After a restart with space given back: whatever is in flight is reconciled, every batch sent
  // again completes, every change is undone, and the phone may reset its review.
  void recover() {
    using namespace fault_scene_detail;
    for (const Photo& photo : photos_) {
      const auto entry = journal_entry(photo);
      if (!entry || entry->state != desktop::OperationState::InFlight) continue;
      auto reconciled = reconcile_history_entry(*workspace_, journal_id(photo));
      if (!reconciled || (reconciled->status != "applied" && reconciled->status != "retryable")) {
        problem("the reconciliation of " + photo.name + " answers " +
                (reconciled ? reconciled->status + ": " + reconciled->message : reconciled.error()));
      }
    }
    for (const char* folder : {kDeskFolder, kLeftFolder}) {
      auto outcomes = record_approval(*workspace_, folder_ids_[folder], "desktop", batches_[folder]);
      if (!outcomes) {
        problem(std::string("the batch of ") + folder + " sent again is not recorded");
        continue;
      }
      // A desktop batch never runs again once its approval finished: what it did not apply is
      // still pending in the review and goes into a new batch, as the window's confirmation does.
      std::vector<ApplyOutcome> answered;
      std::vector<pairing::PlannedOperation> again;
      for (ApplyOutcome& outcome : *outcomes) {
        const auto* failed = std::get_if<FailedOutcome>(&outcome);
        if (failed && failed->message.starts_with(kFinishedWithoutIt)) {
          again.push_back(confirmed_again(folder, failed->operation_id));
        } else {
          answered.push_back(std::move(outcome));
        }
      }
      expect_all_applied(folder, answered);
      if (again.empty()) continue;
      pairing::ApplyBatch batch = batches_[folder];
      batch.id += "-again";
      batch.expected_session_revision = session_revision(folder);
      batch.operations = std::move(again);
      auto confirmed = record_approval(*workspace_, folder_ids_[folder], "desktop", batch);
      if (!confirmed) problem(std::string("the new batch of ") + folder + " is not recorded");
      else expect_all_applied(folder, *confirmed);
    }
    const auto phone = phone_apply_batch(*workspace_, folder_ids_[kPhoneFolder], batches_[kPhoneFolder]);
    expect_all_applied(kPhoneFolder, phone);
    check_places("after the batches were sent again");
    check_records("after the batches were sent again", Settled::Recovered);
    for (const Photo& photo : photos_) {
      const auto entry = journal_entry(photo);
      if (!entry || entry->state != desktop::OperationState::Applied) problem(photo.name + " is not applied after its batch was sent again");
      else if (decision_pending(photo)) problem(photo.name + " is applied but its decision is still pending");
    }

    for (const Photo& photo : photos_) {
      auto undo = undo_history_entry(*workspace_, journal_id(photo), "sweep-undo-all-" + photo.operation_id);
      if (!undo || (undo->status != "undone" && undo->status != "already_undone")) {
        problem("the undo of " + photo.name + " answers " + (undo ? undo->status + ": " + undo->message : undo.error()));
      }
    }
    for (const Photo& photo : photos_) {
      if (place_of(photo) != Place::Source) problem(photo.name + " is not back in its folder after every undo");
    }
    check_places("after every undo");
    const std::filesystem::path trash = dir_ / "xdg" / "Trash";
    for (const char* part : {"files", "info"}) {
      if (std::filesystem::exists(trash / part) && !std::filesystem::is_empty(trash / part)) {
        problem(std::string("the Trash's ") + part + " is not empty after every undo");
      }
    }

    for (const char* folder : kFolders) {
      pairing::body::ResetSession reset{review_session_id(folder_ids_[folder]), session_revision(folder)};
      const auto answer = phone_reset_session(*workspace_, folder_ids_[folder], reset);
      if (!std::holds_alternative<pairing::session_reply::Message>(answer)) {
        problem(std::string("the phone's reset of ") + folder + " is refused");
      }
    }
  }

 private:
  bool problem(std::string text) {
    problems_.push_back(std::move(text));
    return false;
  }

  std::vector<std::filesystem::path> searched_dirs() const {
    std::vector<std::filesystem::path> dirs = {dir_ / "xdg" / "Trash" / "files", dir_ / "data" / "trash"};
    for (const char* folder : fault_scene_detail::kFolders) dirs.push_back(dir_ / folder);
    return dirs;
  }

  const Photo& photo_of(const std::string& folder) const {
    for (const Photo& photo : photos_) {
      if (photo.folder == folder) return photo;
    }
    throw std::logic_error("no photo in " + folder);
  }

  const Photo& photo_by_operation(const std::string& operation_id) const {
    for (const Photo& photo : photos_) {
      if (photo.operation_id == operation_id) return photo;
    }
    throw std::logic_error("no photo of " + operation_id);
  }

  std::string journal_id(const Photo& photo) { return journal_id_of(folder_ids_[photo.folder], photo.operation_id); }

  std::optional<pairing::PendingDecision> decision_for(const Photo& photo) {
    const auto root = find_open_folder(*workspace_, folder_ids_[photo.folder]);
    std::optional<desktop::FileFingerprint> fingerprint;
    if (root) {
      if (auto hashed = desktop::hash_file_stable(*root, photo.name)) fingerprint = *hashed;
    }
    const auto image = image_ids_.find(photo.folder + "/" + photo.name);
    if (!fingerprint || image == image_ids_.end()) {
      problem("no decision can be made for " + photo.name);
      return std::nullopt;
    }
    pairing::PendingDecision decision;
    decision.image = {{pairing::SourceKind::Computer, folder_ids_[photo.folder]}, image->second};
    decision.revision = 1;
    decision.expected_image_revision = desktop::fingerprint_hash_hex(*fingerprint);
    decision.action = photo.change == Change::Delete ? pairing::DecisionAction::Delete : pairing::DecisionAction::Keep;
    if (photo.change == Change::Move) {
      decision.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, fault_scene_detail::kDestination};
    }
    return decision;
  }

  // Stores the decisions and puts them in the folder's session, one revision step.
  bool store_decisions(const std::string& folder, const std::vector<pairing::PlannedOperation>& operations) {
    auto sessions = workspace_->sessions.lock();
    if (!sessions) return problem("the sessions are poisoned");
    ReviewSession& session = (**sessions)[folder_ids_[folder]];
    ReviewSessionWrite change;
    change.folder_id = folder_ids_[folder];
    change.revision = session.revision + 1;
    for (const auto& operation : operations) {
      std::string text;
      write_pending_decision(text, operation.decision);
      change.upserts.push_back(PendingRow{operation.decision.image.id, text});
    }
    if (!save_review_session(workspace_->folder_memory, change)) return problem("the decisions of " + folder + " are not stored");
    for (const auto& operation : operations) session.decisions.insert_or_assign(operation.decision.image.id, operation.decision);
    session.revision = change.revision;
    return true;
  }

  bool decision_pending(const Photo& photo) {
    auto sessions = workspace_->sessions.lock();
    if (!sessions) return false;
    const auto found = (**sessions).find(folder_ids_[photo.folder]);
    const auto image = image_ids_.find(photo.folder + "/" + photo.name);
    return found != (**sessions).end() && image != image_ids_.end() && found->second.decisions.contains(image->second);
  }

  uint64_t session_revision(const std::string& folder) {
    auto sessions = workspace_->sessions.lock();
    if (!sessions) return 0;
    const auto found = (**sessions).find(folder_ids_[folder]);
    return found == (**sessions).end() ? 0 : found->second.revision;
  }

  static void note_applied(const std::vector<ApplyOutcome>& outcomes, Replies& replies) {
    for (const ApplyOutcome& outcome : outcomes) {
      if (const auto* applied = std::get_if<AppliedOutcome>(&outcome)) replies.said_applied.push_back(applied->operation_id);
      const auto* failed = std::get_if<FailedOutcome>(&outcome);
      if (failed && failed->message.ends_with(kNothingChanged)) replies.said_unchanged.push_back(failed->operation_id);
    }
  }

  static void note_applied(const pairing::SessionReply& reply, Replies& replies) {
    for (const PhoneResult& result : phone_results(reply)) {
      if (result.status == "applied" || result.status == "already_applied") replies.said_applied.push_back(result.operation_id);
      if (result.message.ends_with(kNothingChanged)) replies.said_unchanged.push_back(result.operation_id);
    }
  }

  static constexpr std::string_view kNothingChanged = "Nothing was changed.";
  static constexpr std::string_view kFinishedWithoutIt = "This approval already finished without applying this change.";

  // The operation of the folder's batch, planned again under a new id that the photo now goes by.
  pairing::PlannedOperation confirmed_again(const std::string& folder, const std::string& operation_id) {
    pairing::PlannedOperation planned;
    for (const auto& operation : batches_[folder].operations) {
      if (operation.id == operation_id) planned = operation;
    }
    planned.id = operation_id + "-again";
    for (Photo& photo : photos_) {
      if (photo.operation_id == operation_id) photo.operation_id = planned.id;
    }
    return planned;
  }

  void expect_all_applied(const std::string& folder, const std::vector<ApplyOutcome>& outcomes) {
    for (const ApplyOutcome& outcome : outcomes) {
      if (const auto* failed = std::get_if<FailedOutcome>(&outcome)) {
        problem("sent again, " + photo_by_operation(failed->operation_id).name + " of " + folder + " fails: " +
                std::string(failed->code) + ": " + failed->message);
      }
    }
  }

  void expect_all_applied(const std::string& folder, const pairing::SessionReply& reply) {
    const auto results = phone_results(reply);
    if (results.empty()) problem("the batch of " + folder + " sent again is not answered");
    for (const PhoneResult& result : results) {
      if (result.status != "applied" && result.status != "already_applied") {
        problem("sent again, " + photo_by_operation(result.operation_id).name + " of " + folder + " fails: " +
                result.code + ": " + result.message);
      }
    }
  }

  std::optional<desktop::JournalEntry> journal_entry(const Photo& photo) {
    auto journal = workspace_->journal.lock();
    if (!journal) return std::nullopt;
    auto entry = desktop::load_operation(**journal, journal_id(photo));
    return entry ? *entry : std::nullopt;
  }

  bool undone(const Photo& photo) {
    auto journal = workspace_->journal.lock();
    if (!journal) return false;
    auto receipt = desktop::find_undo_receipt(**journal, "", journal_id(photo));
    return receipt && *receipt && (*receipt)->operation_id == journal_id(photo);
  }

  bool at_recorded_place(const desktop::JournalEntry& entry, const Photo& photo) {
    auto outcome = desktop::parse_outcome(entry.outcome.value_or(""));
    if (!outcome) return false;
    std::filesystem::path where;
    if (outcome->after_path) where = dir_ / photo.folder / *outcome->after_path;
    if (outcome->trash) where = outcome->trash->location;
    return !where.empty() && std::filesystem::exists(where) && read_file_bytes(where) == photo.bytes;
  }

  Place changed_place(const Photo& photo) const { return photo.change == Change::Move ? Place::Destination : Place::Trash; }

  Place classify(const Photo& photo, const std::filesystem::path& path) const {
    if (path == dir_ / photo.folder / photo.name) return Place::Source;
    if (path == dir_ / photo.folder / fault_scene_detail::kDestination / photo.name) return Place::Destination;
    if (path.parent_path() == dir_ / "xdg" / "Trash" / "files" || path.parent_path() == dir_ / "data" / "trash") {
      return Place::Trash;
    }
    return Place::Elsewhere;
  }

  Place place_of(const Photo& photo) const {
    namespace fs = std::filesystem;
    std::optional<Place> place;
    for (const fs::path& dir : searched_dirs()) {
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || read_file_bytes(entry.path()) != photo.bytes) continue;
        if (place) return Place::Several;
        place = classify(photo, entry.path());
      }
    }
    return place.value_or(Place::Missing);
  }

  void check_place(const std::string& when, const Photo& photo, const std::filesystem::path& path) {
    const Place place = classify(photo, path);
    if (place == Place::Source) return;
    if (place == Place::Elsewhere || place != changed_place(photo)) {
      problem(when + ": " + photo.name + " lies in " + std::filesystem::relative(path, dir_).string());
      return;
    }
    if (place == Place::Trash && path.parent_path() == dir_ / "xdg" / "Trash" / "files") {
      const auto record = dir_ / "xdg" / "Trash" / "info" / (path.filename().string() + ".trashinfo");
      if (!std::filesystem::exists(record)) problem(when + ": " + photo.name + " is in the Trash without its record");
    }
  }

  std::filesystem::path dir_;
  std::vector<Photo> photos_;
  SharedWorkspace workspace_;
  std::map<std::string, std::string> folder_ids_;  // folder name -> id
  std::map<std::string, std::string> image_ids_;   // folder/name -> image id
  std::map<std::string, pairing::ApplyBatch> batches_;
  std::vector<std::string> problems_;
};

}  // namespace brisvale::app::test_support
