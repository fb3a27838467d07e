// Test support for the apply, undo, reconciliation and history code: a workspace with one open
// photo folder of real files, decisions on them put into its review session as a reviewer
// would, batches built from them, and readers of the journal and history rows.
// Header-only, so it stays out of the product library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/apply/approval.h"
#include "app/apply/operation_history.h"
#include "app/apply/recovery/leftover_sweep.h"
#include "app/apply/recovery/undo.h"
#include "app/apply/run/apply_engine.h"
#include "app/store/statements.h"
#include "app/test_support/open_folder_setup.h"
#include "app/workspace/open_folders.h"
#include "desktop/browser/file_revision.h"
#include "desktop/browser/media_kind.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_intent.h"
#include "desktop/operations/operation_outcome.h"
#include "desktop/registry/registry.h"
#include "platform/random.h"
#include "platform/utf8.h"

namespace brisvale::app::test_support {

class ApplyFixture : public OpenFolderTest {
 public:
  void SetUp() override {
    OpenFolderTest::SetUp();
    root_ = make_folder("Photos");
  }

  // A fresh start for the next case of a table: a new workspace, folder and Trash.
  void reset() {
    workspace_.reset();
    folder_id_.clear();
    for (const char* dir : {"Photos", "data", "xdg"}) std::filesystem::remove_all(temp_ / dir);
    SetUp();
  }

  // A new start of the program over the same data folder: the workspace is dropped and opened
  // again (temporary triggers go with its connections), and the photo folder is opened anew
  // under the same id with an empty review session.
  void restart() {
    workspace_.reset();
    auto opened = open_workspace(temp_ / "data", std::nullopt);
    ASSERT_TRUE(opened.has_value()) << display_workspace_error(opened.error());
    workspace_ = *opened;
    const std::string before = folder_id_;
    folder_id_ = open_folder_in(*workspace_, root_);
    EXPECT_EQ(folder_id_, before);
  }

  // Writes the files (name -> bytes) and opens the folder, or rescans it when it is open.
  void open_photos(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) {
      std::filesystem::create_directories((root_ / name).parent_path());
      write_file_bytes(root_ / name, bytes);
    }
    if (!folder_id_.empty()) {
      auto browser = workspace_->browser.lock();
      desktop::remove_open_folder(**browser, folder_id_);
    }
    folder_id_ = open_folder_in(*workspace_, root_);
  }

  desktop::AuthorizedFolder folder() const {
    auto folder = find_open_folder(*workspace_, folder_id_);
    EXPECT_TRUE(folder.has_value());
    return *folder;
  }

  std::string image_id_of(const std::string& name) {
    auto browser = workspace_->browser.lock();
    for (const auto& listing : desktop::collect_folder_listings(**browser)) {
      for (const auto& item : listing.items) {
        if (listing.id == folder_id_ && item.name == name) return item.id;
      }
    }
    ADD_FAILURE() << "no item " << name;
    return {};
  }

  // The revision the reviewer saw: the metadata tag of a video, the content hash otherwise.
  std::string revision_of(const std::string& name) {
    if (desktop::is_video_path(name)) return *desktop::file_revision(folder(), name);
    auto fingerprint = desktop::hash_file_stable(folder(), name);
    EXPECT_TRUE(fingerprint.has_value());
    return fingerprint ? desktop::fingerprint_hash_hex(*fingerprint) : std::string();
  }

  pairing::PendingDecision decision_for(const std::string& name, pairing::DecisionAction action,
                                        std::optional<std::string> destination_id = std::nullopt) {
    pairing::PendingDecision decision;
    // The listing shows a name that is not UTF-8 as text; the file keeps its bytes.
    decision.image = {{pairing::SourceKind::Computer, folder_id_}, image_id_of(platform::utf8_lossy(name))};
    decision.revision = 1;
    decision.expected_image_revision = revision_of(name);
    decision.action = action;
    if (destination_id) decision.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, *destination_id};
    return decision;
  }

  // Puts the decisions into the in-memory session, one revision step.
  void review(const std::vector<pairing::PendingDecision>& decisions) {
    auto sessions = workspace_->sessions.lock();
    ReviewSession& session = (**sessions)[folder_id_];
    for (const auto& decision : decisions) session.decisions.insert_or_assign(decision.image.id, decision);
    session.revision += 1;
  }

  ReviewSession session() {
    auto sessions = workspace_->sessions.lock();
    return (**sessions)[folder_id_];
  }

  // A batch of the decisions, reviewed first, with fresh ids.
  pairing::ApplyBatch reviewed_batch(const std::vector<pairing::PendingDecision>& decisions) {
    review(decisions);
    std::vector<pairing::PlannedOperation> operations;
    for (const auto& decision : decisions) operations.push_back({"op-" + platform::uuid_v4(), decision});
    return batch_of(std::move(operations));
  }

  // A batch of the operations at the session's current revision, with a fresh id.
  pairing::ApplyBatch batch_of(std::vector<pairing::PlannedOperation> operations) {
    pairing::ApplyBatch batch;
    batch.id = "batch-" + platform::uuid_v4();
    batch.session_id = review_session_id(folder_id_);
    batch.source = {pairing::SourceKind::Computer, folder_id_};
    batch.expected_session_revision = session().revision;
    batch.confirmed_at = "2024-05-01T10:00:00Z";
    batch.operations = std::move(operations);
    return batch;
  }

  // Records the approval rows of the batch as `record_approval` would, and its context.
  ApplyContext bind_approval(const pairing::ApplyBatch& batch) {
    auto payload = encode_approval_payload(batch);
    auto db = workspace_->history.lock();
    EXPECT_TRUE(run_statement(**db, "INSERT INTO approvals_v2(source_id,batch_id,payload,origin,created_at) "
                                    "VALUES(?1,?2,?3,'phone',1)", folder_id_, batch.id, payload->batch_json));
    for (const auto& operation : payload->operations) {
      EXPECT_TRUE(run_statement(**db, "INSERT INTO approval_ops_v2(source_id,operation_id,batch_id,payload) "
                                      "VALUES(?1,?2,?3,?4)", folder_id_, operation.operation_id, batch.id,
                                operation.json));
    }
    return ApplyContext{payload->operations, session().decisions, false, {}, {}};
  }

  std::vector<ApplyOutcome> apply(const pairing::ApplyBatch& batch, std::string_view origin = "desktop") {
    auto outcomes = record_approval(*workspace_, folder_id_, origin, batch);
    EXPECT_TRUE(outcomes.has_value());
    return outcomes ? *outcomes : std::vector<ApplyOutcome>{};
  }

  // Undoes the change as the History's Undo does.
  std::expected<ActionOutcome, std::string> undo_from_history(std::string_view journal_id, std::string_view request_id) {
    return undo_history_entry(*workspace_, journal_id, request_id);
  }

  std::vector<ApplyOutcome> run_engine(const pairing::ApplyBatch& batch, const ApplyContext& context,
                                       std::string_view source = {}) {
    return apply_approved_batch(*workspace_, source.empty() ? std::string_view(folder_id_) : source, batch.id, "phone",
                                batch.operations, context, sweep_change_leftovers);
  }

  std::string journal_id(const pairing::PlannedOperation& operation) const {
    return journal_id_of(folder_id_, operation.id);
  }

  std::optional<desktop::JournalEntry> journal_entry(const std::string& id) {
    auto journal = workspace_->journal.lock();
    auto entry = desktop::load_operation(**journal, id);
    EXPECT_TRUE(entry.has_value());
    return entry ? *entry : std::nullopt;
  }

  std::optional<HistoryEntry> history_row(const std::string& id) {
    auto row = find_history_entry(workspace_->history, id);
    EXPECT_TRUE(row.has_value());
    return row ? *row : std::nullopt;
  }

  // A change of a.jpg that an apply claimed and then left in flight, as a killed process leaves
  // it; `intent_folder` is the folder the intent record is written for.
  std::string interrupted(desktop::IntentActionKind kind, std::optional<std::string> destination,
                          std::optional<desktop::AuthorizedFolder> intent_folder = std::nullopt) {
    const std::string id = folder_id_ + ":op-" + platform::uuid_v4();
    auto fingerprint = desktop::hash_file_stable(folder(), "a.jpg");
    const desktop::OperationIntent intent{*fingerprint, desktop::IntentAction{kind, std::move(destination)}};
    {
      auto journal = workspace_->journal.lock();
      auto& db = **journal;
      auto entry = desktop::record_intent(db, id, desktop::encode_intent(intent, intent_folder.value_or(folder())));
      const desktop::ApprovalKey key = desktop::approval_key(*entry);
      EXPECT_TRUE(desktop::approve_batch(db, std::span(&key, 1)).has_value());
      EXPECT_TRUE(desktop::claim_operation(db, id).has_value());
    }
    auto history = workspace_->history.lock();
    EXPECT_TRUE(run_statement(**history,
                              "INSERT INTO history_v1(journal_id,operation_id,root,filename,kind,destination,batch_id,"
                              "origin,created_at) VALUES(?1,'op',?2,'a.jpg','trash',NULL,'b','desktop',1)",
                              id, folder_path_text(root_)));
    return id;
  }

  // Records names of the change in flight, as its apply does before the steps that make them,
  // and the placeholder identity of each that has one, as its reserve does.
  void record_names(const std::string& id, const std::vector<desktop::ChangeName>& names) {
    auto journal = workspace_->journal.lock();
    auto claim = desktop::reclaim_operation(**journal, id);
    ASSERT_TRUE(claim && *claim);
    ASSERT_TRUE(desktop::record_change_names(**journal, **claim, folder_path_text(root_), names).has_value());
    for (const desktop::ChangeName& name : names) {
      if (!name.placeholder) continue;
      ASSERT_TRUE(desktop::record_reserved_placeholder(**journal, **claim, name, *name.placeholder).has_value());
    }
  }

  // The names the change recorded, as the journal holds them.
  std::vector<desktop::ChangeName> load_names(const std::string& id) {
    auto journal = workspace_->journal.lock();
    auto names = desktop::load_change_names(**journal, id);
    EXPECT_TRUE(names.has_value());
    return names.value_or(std::vector<desktop::ChangeName>{});
  }

  // Drops the names the change recorded, as the build before this one left its entries.
  void as_the_previous_build_left_it(const std::string& id) {
    exec_on(workspace_->journal, "DELETE FROM operation_names_v1 WHERE operation_id='" + id + "'");
  }

  // Another photo folder beside this one, whose a.jpg is a second hard link of this folder's
  // a.jpg, and its delete applied: the file now lies in a Trash under the receipt's name. This
  // folder is the current one again afterwards; the id is empty when the delete did not apply.
  struct TwinDelete {
    std::string id;
    std::filesystem::path root;
    std::optional<desktop::TrashReceipt> receipt;
  };
  TwinDelete applied_delete_of_a_hard_linked_twin() {
    const std::filesystem::path photos = root_;
    const std::string photos_id = folder_id_;
    TwinDelete twin;
    twin.root = photos.parent_path() / "Other";
    std::filesystem::create_directories(twin.root);
    std::filesystem::create_hard_link(photos / "a.jpg", twin.root / "a.jpg");
    root_ = twin.root;
    folder_id_ = open_folder_in(*workspace_, root_);
    const auto batch = reviewed_batch({decision_for("a.jpg", pairing::DecisionAction::Delete)});
    const auto outcomes = apply(batch);
    if (!outcomes.empty() && std::holds_alternative<AppliedOutcome>(outcomes.front())) {
      twin.id = journal_id(batch.operations.front());
      auto outcome = desktop::parse_outcome(journal_entry(twin.id)->outcome.value_or(""));
      if (outcome) twin.receipt = outcome->trash;
    }
    root_ = photos;
    folder_id_ = photos_id;
    return twin;
  }

  // The History's detail of the change, as the window shows it.
  std::string detail_of(const std::string& id) {
    auto history = list_operation_history(*workspace_);
    EXPECT_TRUE(history.has_value());
    for (const OperationEntry& entry : history.value_or(std::vector<OperationEntry>{})) {
      if (entry.id == id) return entry.detail.value_or("");
    }
    ADD_FAILURE() << "no history entry for " << id;
    return {};
  }

  // Runs SQL on one of the workspace's own connections (temporary triggers inject failures).
  void exec_on(StoreConnection& connection, const std::string& sql) {
    auto db = connection.lock();
    ASSERT_TRUE(db.has_value());
    auto done = (**db).exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // Every file below the directory (recursively), as relative path -> bytes.
  static std::map<std::string, std::string> files_below(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) {
        files[std::filesystem::relative(entry.path(), dir).string()] = read_file_bytes(entry.path());
      }
    }
    return files;
  }

  // The photos wherever they are: in the folder and in every Trash folder.
  std::map<std::string, std::string> photo_files() {
    auto files = files_below(root_);
    for (const auto& [name, bytes] : files_below(temp_ / "xdg" / "Trash" / "files")) files["trash:" + name] = bytes;
    for (const auto& [name, bytes] : files_below(temp_ / "data" / "trash")) files["staged:" + name] = bytes;
    return files;
  }

  std::filesystem::path root_;
  std::string folder_id_;
};

inline const FailedOutcome* as_failed(const ApplyOutcome& outcome) { return std::get_if<FailedOutcome>(&outcome); }
inline const AppliedOutcome* as_applied(const ApplyOutcome& outcome) { return std::get_if<AppliedOutcome>(&outcome); }

}  // namespace brisvale::app::test_support
