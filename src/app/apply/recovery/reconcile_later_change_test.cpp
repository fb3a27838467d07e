// A change stopped part way, and then a second change of the same photo applied before anyone
// reconciled the first (as the build before this one let happen): the photo lies where the second
// change put it. Reconcile settles the first change from what it made alone: whatever of its own
// is left (a second name of the photo, the empty file that reserved a name, its Trash record, an
// empty one too) goes, nothing the second change's receipt holds is touched, and the first change
// is released. The photo then has one name, no empty file and no stray Trash record is left, the
// History lists the photo's change once, and the second change undoes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "app/apply/operation_history.h"
#include "app/apply/recovery/undo.h"
#include "app/review/reconcile_command.h"
#include "app/store/statements.h"
#include "app/test_support/apply_fixture.h"
#include "desktop/journal/journal_names.h"
#include "desktop/operations/operation_intent.h"
#include "platform/random.h"
#include "platform/trash_info.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using desktop::IntentActionKind;
using desktop::OperationState;
using pairing::DecisionAction;

constexpr std::string_view kToken = "$Rc0ffee.jpg";

class LaterChangeTest : public test_support::ApplyFixture {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    fs::create_directory(root_ / "Sorted");
    open_photos({{"a.jpg", "photo a"}});
  }

  fs::path disk_trash() const { return temp_ / "xdg" / "Trash"; }

  // The second change, applied through the apply as a person's Apply does: a delete, or a move
  // into Sorted.
  std::string apply_second(bool deletes) {
    const auto decision = deletes ? decision_for("a.jpg", DecisionAction::Delete)
                                  : decision_for("a.jpg", DecisionAction::Keep, "Sorted");
    const auto batch = reviewed_batch({decision});
    const auto outcomes = apply(batch);
    EXPECT_TRUE(!outcomes.empty() && test_support::as_applied(outcomes.front()));
    return journal_id(batch.operations.front());
  }

  // Where the second change put the photo, below the temporary folder's top.
  fs::path second_place(const std::string& id) {
    auto outcome = desktop::parse_outcome(journal_entry(id)->outcome.value_or(""));
    EXPECT_TRUE(outcome.has_value());
    if (outcome && outcome->trash) return outcome->trash->location;
    return root_ / "Sorted" / "a.jpg";
  }

  // The first change as a stopped apply left it, approved a day before the second: in flight,
  // with the photo as it was reviewed and the names its apply recorded before its first step.
  std::string stopped_first(const desktop::FileFingerprint& reviewed, IntentActionKind kind,
                            const std::vector<desktop::ChangeName>& names) {
    const std::string id = folder_id_ + ":op-" + platform::uuid_v4();
    const std::optional<std::string> destination =
        kind == IntentActionKind::Organise ? std::optional<std::string>("Sorted") : std::nullopt;
    const desktop::OperationIntent intent{reviewed, desktop::IntentAction{kind, destination}};
    {
      auto journal = workspace_->journal.lock();
      auto entry = desktop::record_intent(**journal, id, desktop::encode_intent(intent, folder()));
      const desktop::ApprovalKey key = desktop::approval_key(*entry);
      EXPECT_TRUE(desktop::approve_batch(**journal, std::span(&key, 1)).has_value());
      EXPECT_TRUE(desktop::claim_operation(**journal, id).has_value());
    }
    {
      auto history = workspace_->history.lock();
      EXPECT_TRUE(run_statement(**history,
                                "INSERT INTO history_v1(journal_id,operation_id,root,filename,kind,destination,"
                                "batch_id,origin,created_at) VALUES(?1,'op',?2,'a.jpg',?3,?4,'b','desktop',?5)",
                                id, folder_path_text(root_), kind == IntentActionKind::Trash ? "trash" : "organise",
                                destination, platform::unix_seconds_now() - 86400));
    }
    record_names(id, names);
    return id;
  }

  desktop::ChangeName trash_name() {
    fs::create_directories(disk_trash() / "files");
    fs::create_directories(disk_trash() / "info");
    return desktop::ChangeName{desktop::ChangeNameKind::TrashName, "volume_trash", std::string(kToken),
                               fs::canonical(disk_trash() / "files").string() + "/" + std::string(kToken),
                               std::nullopt};
  }

  static desktop::ChangeName destination_name() {
    return desktop::ChangeName{desktop::ChangeNameKind::Destination, "Sorted", "a.jpg", "Sorted/a.jpg", std::nullopt};
  }

  void write_record(const std::string& bytes) {
    test_support::write_file_bytes(disk_trash() / "info" / (std::string(kToken) + ".trashinfo"), bytes);
  }
  std::string full_record() const { return platform::format_trash_info((root_ / "a.jpg").native(), std::tm{}); }

  static desktop::PlaceholderIdentity identity_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return desktop::PlaceholderIdentity{static_cast<uint64_t>(st.st_ino), st.st_mtim.tv_sec,
                                        static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  }

  // The History's entries of a.jpg.
  std::vector<OperationEntry> photo_history() {
    std::vector<OperationEntry> listed;
    for (const OperationEntry& entry : list_operation_history(*workspace_).value_or(std::vector<OperationEntry>{})) {
      if (entry.filename == "a.jpg") listed.push_back(entry);
    }
    return listed;
  }

  // Every file of the folder and of the disk Trash (records included).
  std::map<std::string, std::string> everything() {
    auto files = files_below(root_);
    for (const auto& [name, bytes] : files_below(disk_trash())) files["Trash/" + name] = bytes;
    return files;
  }
};

// What the first change's stop left beside its recorded names, made once the second change has
// put the photo at `photo` (a second name of the photo made then is the same file all the same).
using Leftovers = std::function<void(LaterChangeTest&, const fs::path& photo, std::vector<desktop::ChangeName>&)>;

struct LaterCase {
  const char* name;
  IntentActionKind first;
  bool second_deletes;
  Leftovers left;
};

TEST_F(LaterChangeTest, AChangeStoppedBeforeALaterChangeOfItsPhotoIsSettledFromWhatItMade) {
  const auto nothing = [](LaterChangeTest&, const fs::path&, std::vector<desktop::ChangeName>&) {};
  const auto empty_record = [](LaterChangeTest& t, const fs::path&, std::vector<desktop::ChangeName>&) {
    t.write_record("");
  };
  const auto half_record = [](LaterChangeTest& t, const fs::path&, std::vector<desktop::ChangeName>&) {
    t.write_record("[Trash Info]\nPa");
  };
  const auto record = [](LaterChangeTest& t, const fs::path&, std::vector<desktop::ChangeName>&) {
    t.write_record(t.full_record());
  };
  const auto trash_reserve = [](bool identity) {
    return [identity](LaterChangeTest& t, const fs::path&, std::vector<desktop::ChangeName>& names) {
      t.write_record(t.full_record());
      const fs::path reserve = t.disk_trash() / "files" / std::string(kToken);
      test_support::write_file_bytes(reserve, "");
      if (identity) names.front().placeholder = identity_of(reserve);
    };
  };
  const auto trash_link = [](LaterChangeTest& t, const fs::path& photo, std::vector<desktop::ChangeName>&) {
    t.write_record(t.full_record());
    fs::create_hard_link(photo, t.disk_trash() / "files" / std::string(kToken));
  };
  const auto destination_link = [](LaterChangeTest& t, const fs::path& photo, std::vector<desktop::ChangeName>&) {
    fs::create_hard_link(photo, t.root_ / "Sorted" / "a.jpg");
  };
  const auto destination_reserve = [](LaterChangeTest& t, const fs::path&, std::vector<desktop::ChangeName>& names) {
    const fs::path reserve = t.root_ / "Sorted" / "a.jpg";
    test_support::write_file_bytes(reserve, "");
    names.front().placeholder = identity_of(reserve);
  };
  const LaterCase cases[] = {
      {"delete stopped before its first change, then deleted", IntentActionKind::Trash, true, nothing},
      {"delete stopped before its first change, then moved", IntentActionKind::Trash, false, nothing},
      {"delete stopped before its record was written, then deleted", IntentActionKind::Trash, true, empty_record},
      {"delete stopped before its record was written, then moved", IntentActionKind::Trash, false, empty_record},
      {"delete stopped while its record was written, then deleted", IntentActionKind::Trash, true, half_record},
      {"delete stopped before its move, then deleted", IntentActionKind::Trash, true, record},
      {"delete stopped before its move, then moved", IntentActionKind::Trash, false, record},
      {"delete stopped after its reserve, then deleted", IntentActionKind::Trash, true, trash_reserve(true)},
      {"delete stopped before its reserve's identity, then deleted", IntentActionKind::Trash, true,
       trash_reserve(false)},
      {"delete stopped after its reserve, then moved", IntentActionKind::Trash, false, trash_reserve(true)},
      {"delete on the link form stopped before the unlink, then deleted", IntentActionKind::Trash, true, trash_link},
      {"delete on the link form stopped before the unlink, then moved", IntentActionKind::Trash, false, trash_link},
      {"move stopped before its first change, then moved", IntentActionKind::Organise, false, nothing},
      {"move stopped before its first change, then deleted", IntentActionKind::Organise, true, nothing},
      {"move on the link form stopped before the unlink, then deleted", IntentActionKind::Organise, true,
       destination_link},
      {"move stopped after its reserve, then deleted", IntentActionKind::Organise, true, destination_reserve},
  };
  for (const LaterCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const auto reviewed = desktop::hash_file_stable(folder(), "a.jpg");
    ASSERT_TRUE(reviewed.has_value());
    const std::string second = apply_second(c.second_deletes);
    const fs::path photo = second_place(second);
    const auto after_second = everything();

    std::vector<desktop::ChangeName> names{c.first == IntentActionKind::Trash ? trash_name() : destination_name()};
    c.left(*this, photo, names);
    const std::string first = stopped_first(*reviewed, c.first, names);

    const auto reconciled = reconcile_history_entry(*workspace_, first);
    ASSERT_TRUE(reconciled.has_value());
    EXPECT_EQ(reconciled->status, "retryable") << reconciled->message;
    EXPECT_EQ(journal_entry(first)->state, OperationState::Approved);
    EXPECT_EQ(journal_entry(second)->state, OperationState::Applied);
    // One name of the photo, where the second change put it, with its record alone.
    EXPECT_EQ(everything(), after_second);
    EXPECT_TRUE(load_names(first).empty());
    const auto listed = photo_history();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().id, second);
    EXPECT_TRUE(listed.front().can_undo);
    // Settled for good: a second Reconcile finds nothing to do.
    EXPECT_EQ(reconcile_history_entry(*workspace_, first)->status, "not_in_flight");
    EXPECT_EQ(undo_history_entry(*workspace_, second, "undo-" + platform::uuid_v4())->status, "undone");
    EXPECT_EQ(files_below(root_), (std::map<std::string, std::string>{{"a.jpg", "photo a"}}));
    EXPECT_TRUE(files_below(disk_trash()).empty());
  }
}

// The second change was recorded before the first (a phone batch approved earlier, released, and
// sent again after the first change stopped), yet it moved the photo after the first change began:
// it is the later change all the same, and the first is settled from its own names, never
// completed from the photo the second change moved.
TEST_F(LaterChangeTest, AChangeRecordedEarlierThatAppliedAfterTheStopIsTheLaterChange) {
  struct Case {
    const char* name;
    IntentActionKind first;
    bool second_deletes;
  } cases[] = {
      {"move stopped before its first change, then moved", IntentActionKind::Organise, false},
      {"delete stopped before its first change, then deleted", IntentActionKind::Trash, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const auto reviewed = desktop::hash_file_stable(folder(), "a.jpg");
    ASSERT_TRUE(reviewed.has_value());
    const std::string second = apply_second(c.second_deletes);
    {
      auto history = workspace_->history.lock();
      ASSERT_TRUE(run_statement(**history, "UPDATE history_v1 SET created_at=?1 WHERE journal_id=?2",
                                platform::unix_seconds_now() - 2 * 86400, second));
    }
    const auto after_second = everything();
    const std::string first = stopped_first(
        *reviewed, c.first, {c.first == IntentActionKind::Trash ? trash_name() : destination_name()});

    const auto reconciled = reconcile_history_entry(*workspace_, first);
    ASSERT_TRUE(reconciled.has_value());
    EXPECT_EQ(reconciled->status, "retryable") << reconciled->message;
    EXPECT_EQ(journal_entry(first)->state, OperationState::Approved);
    EXPECT_EQ(everything(), after_second);
    const auto listed = photo_history();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().id, second);
  }
}

// Under the first change's Trash name lies a file that is not the photo (the person's own): it is
// left as found, the change stays parked with a detail that names the step, and once the person
// has moved that file away, the next Reconcile releases the change. A second change that was
// undone leaves the photo in its place: the first change is reconciled as ever.
TEST_F(LaterChangeTest, ANameHoldingAnotherFileIsLeftUntilItIsMovedAway) {
  const auto reviewed = desktop::hash_file_stable(folder(), "a.jpg");
  ASSERT_TRUE(reviewed.has_value());
  const std::string second = apply_second(true);
  std::vector<desktop::ChangeName> names{trash_name()};
  write_record(full_record());
  const fs::path foreign = disk_trash() / "files" / std::string(kToken);
  test_support::write_file_bytes(foreign, "someone else's");
  const std::string first = stopped_first(*reviewed, IntentActionKind::Trash, names);

  const auto parked = reconcile_history_entry(*workspace_, first);
  EXPECT_EQ(parked->status, "needs_attention");
  EXPECT_NE(parked->message.find("Move that file away, then Reconcile again."), std::string::npos) << parked->message;
  EXPECT_EQ(test_support::read_file_bytes(foreign), "someone else's");
  EXPECT_EQ(journal_entry(first)->state, OperationState::NeedsAttention);

  fs::remove(foreign);
  EXPECT_EQ(reconcile_history_entry(*workspace_, first)->status, "retryable");
  EXPECT_FALSE(fs::exists(disk_trash() / "info" / (std::string(kToken) + ".trashinfo")));
  EXPECT_EQ(photo_history().size(), 1u);

  reset();
  const auto again = desktop::hash_file_stable(folder(), "a.jpg");
  const std::string undone = apply_second(true);
  EXPECT_EQ(undo_history_entry(*workspace_, undone, "undo-" + platform::uuid_v4())->status, "undone");
  const std::string stopped = stopped_first(*again, IntentActionKind::Trash, {trash_name()});
  write_record(full_record());
  EXPECT_EQ(reconcile_history_entry(*workspace_, stopped)->status, "retryable");
  EXPECT_EQ(files_below(root_), (std::map<std::string, std::string>{{"a.jpg", "photo a"}}));
  EXPECT_TRUE(files_below(disk_trash() / "info").empty());
}

// A stopped delete whose photo lies under its own recorded Trash name alone, its Trash record
// gone: it completes as applied from that name, and undoes.
TEST_F(LaterChangeTest, AStoppedChangeWhoseOwnNamesTellItsFateIsSettled) {
  struct Case {
    const char* name;
    IntentActionKind kind;
    std::function<void(LaterChangeTest&)> after_the_stop;
    const char* status;
    std::map<std::string, std::string> left;
  } cases[] = {
      {"delete moved under its Trash name, its record gone", IntentActionKind::Trash,
       [](LaterChangeTest& t) { fs::rename(t.root_ / "a.jpg", t.disk_trash() / "files" / std::string(kToken)); },
       "applied", {{"Trash/files/$Rc0ffee.jpg", "photo a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const auto reviewed = desktop::hash_file_stable(folder(), "a.jpg");
    ASSERT_TRUE(reviewed.has_value());
    const std::string id = stopped_first(
        *reviewed, c.kind, {c.kind == IntentActionKind::Trash ? trash_name() : destination_name()});
    c.after_the_stop(*this);
    const auto reconciled = reconcile_history_entry(*workspace_, id);
    ASSERT_TRUE(reconciled.has_value());
    EXPECT_EQ(reconciled->status, c.status) << reconciled->message;
    EXPECT_EQ(everything(), c.left);
    if (std::string_view(c.status) == "applied") {
      EXPECT_EQ(undo_history_entry(*workspace_, id, "undo-" + platform::uuid_v4())->status, "undone");
      EXPECT_EQ(everything(), (std::map<std::string, std::string>{{"a.jpg", "photo a"}}));
    }
  }
}

}  // namespace
}  // namespace brisvale::app
