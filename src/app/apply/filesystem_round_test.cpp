// The round a person makes with a photo folder on a drive of its own, over each filesystem photos
// are kept on: choose the folder, decide on the phone (two deletes, two moves into Sorted), apply
// one pair from the window's confirmation and one from the phone's batch, then look: the bytes in
// Sorted and in the drive's own Trash with a record a Trash viewer lists, the History, Undo back
// to the same bytes, and what a rescan lists.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/apply/operation_history.h"
#include "app/apply/recovery/undo.h"
#include "app/folders/folder_commands.h"
#include "app/host/session_requests.h"
#include "app/records/review_session.h"
#include "app/review/session_commands.h"
#include "app/test_support/apply_fixture.h"
#include "app/test_support/trash_viewer.h"
#include "platform/test_support/mounted_filesystem.h"
#include "platform/test_support/second_filesystem.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;
using pairing::DecisionAction;
using platform::test_support::Filesystem;
using platform::test_support::MountedFilesystem;
using test_support::as_applied;
using test_support::as_failed;
using test_support::has_form;
using test_support::listed_by_trash_viewer;

enum class Change { Delete, Move, None };
enum class Path { Window, Phone, None };

struct Photo {
  std::string name;
  Change change;
  Path path;
  std::string bytes;
};

// Distinct bytes of a few kilobytes, so that each photo is told by its bytes wherever it lies.
std::string photo_bytes(uint32_t seed) {
  std::string bytes(3000 + 700 * seed, '\0');
  uint32_t state = 0x9e3779b9u * (seed + 1);
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::vector<Photo> round_photos(Filesystem kind) {
  // fusefat refuses every name outside ASCII, so on FAT32 the accented photo cannot even exist.
  const std::string accented = platform::test_support::filesystem_takes_non_ascii_names(kind) ? "été.jpg" : "ete.jpg";
  return {{accented, Change::Delete, Path::Window, photo_bytes(0)}, {"c.jpg", Change::Move, Path::Window, photo_bytes(1)},
          {"b.jpg", Change::Delete, Path::Phone, photo_bytes(2)},   {"d.jpg", Change::Move, Path::Phone, photo_bytes(3)},
          {"keep.jpg", Change::None, Path::None, photo_bytes(4)}};
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reverses the percent-encoding of a record's Path; none when it is malformed.
std::optional<std::string> percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

class FilesystemRoundTest : public test_support::ApplyFixture, public ::testing::WithParamInterface<Filesystem> {
 public:
  void SetUp() override {
    ApplyFixture::SetUp();
    drive_.emplace(GetParam(), temp_.path());
    if (drive_->unavailable()) return;
    turn_ = test_support::take_trash_viewer_turn();
    ASSERT_TRUE(turn_) << test_support::kTrashViewerTurnRefused;
    root_ = drive_->mount_point() / "Photos";
    fs::create_directories(root_ / "Sorted");
    photos_ = round_photos(GetParam());
    // Photos on a card were taken long before they are sorted: a driver that stamps the time of a
    // rename into the file would show here, where a file written just now could hide it.
    const struct timespec taken[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
    for (const Photo& photo : photos_) {
      test_support::write_file_bytes(root_ / photo.name, photo.bytes);
      ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / photo.name).c_str(), taken, 0), 0) << photo.name;
    }
  }

  // The workspace lets the drive go first, so that the drive's own cleanup finds nothing holding it;
  // the turn goes once the drive and its records are gone.
  void TearDown() override {
    workspace_.reset();
    drive_.reset();
    turn_.reset();
  }

  fs::path trash() const { return drive_->mount_point() / (".Trash-" + std::to_string(::getuid())); }

  // Sets the decisions as the phone does, each stored before it is answered.
  void decide_on_the_phone(Path path) {
    for (const Photo& photo : photos_) {
      if (photo.path != path) continue;
      auto decision = photo.change == Change::Delete ? decision_for(photo.name, DecisionAction::Delete)
                                                     : decision_for(photo.name, DecisionAction::Keep, "Sorted");
      const auto reply = phone_set_decision(*workspace_, folder_id_, {review_session_id(folder_id_), decision});
      const auto* saved = std::get_if<pairing::session_reply::Message>(&reply);
      ASSERT_NE(saved, nullptr) << photo.name;
      const auto* type = saved->value.as_object() ? saved->value.as_object()->find("type") : nullptr;
      ASSERT_TRUE(type && type->as_string() && *type->as_string() == "decision_saved") << photo.name;
      planned_[path].push_back({"phone-op-" + platform::uuid_v4(), decision});
    }
  }

  void apply_from_the_window() {
    auto outcomes = confirm_pending_changes(*workspace_, folder_id_, session().revision);
    ASSERT_TRUE(outcomes.has_value()) << display_session_command_error(outcomes.error());
    ASSERT_EQ(outcomes->size(), 2u);
    for (const ApplyOutcome& outcome : *outcomes) {
      EXPECT_NE(as_applied(outcome), nullptr) << (as_failed(outcome) ? as_failed(outcome)->filename + ": " +
                                                                            as_failed(outcome)->message
                                                                      : "");
    }
  }

  void apply_from_the_phone() {
    const pairing::ApplyBatch batch = batch_of(planned_[Path::Phone]);
    const auto reply = phone_apply_batch(*workspace_, folder_id_, batch);
    const auto* message = std::get_if<pairing::session_reply::Message>(&reply);
    ASSERT_NE(message, nullptr);
    const auto* object = message->value.as_object();
    const auto* result = object ? object->find("result") : nullptr;
    const auto* results = result && result->as_object() ? result->as_object()->find("results") : nullptr;
    ASSERT_TRUE(results && results->as_array());
    ASSERT_EQ(results->as_array()->size(), 2u);
    for (const auto& item : *results->as_array()) {
      const auto* fields = item.as_object();
      ASSERT_NE(fields, nullptr);
      const auto text_of = [&](std::string_view key) {
        const auto* value = fields->find(key);
        return value && value->as_string() ? *value->as_string() : std::string();
      };
      EXPECT_EQ(text_of("status"), "applied") << text_of("code") << ": " << text_of("message");
    }
  }

  // The folder's History rows by file name.
  std::map<std::string, OperationEntry> history_by_name() {
    std::map<std::string, OperationEntry> rows;
    auto history = list_operation_history(*workspace_);
    EXPECT_TRUE(history.has_value());
    for (OperationEntry& entry : history.value_or(std::vector<OperationEntry>{})) rows[entry.filename] = std::move(entry);
    return rows;
  }

  std::set<std::string> listed_names() {
    auto rescanned = rescan_open_folder(*workspace_, folder_id_);
    EXPECT_TRUE(rescanned.has_value()) << (rescanned ? "" : display_folder_error(rescanned.error()));
    std::set<std::string> names;
    if (rescanned) {
      for (const auto& item : rescanned->items) names.insert(item.name);
    }
    return names;
  }

  // The record beside a photo in the drive's Trash, read strictly: the three lines a Trash viewer
  // needs, the original path encoded, a deletion time.
  void expect_complete_record(const Photo& photo, const fs::path& trashed) {
    const fs::path record = trash() / "info" / (trashed.filename().string() + ".trashinfo");
    ASSERT_TRUE(fs::is_regular_file(record)) << record;
    std::istringstream lines(read_all(record));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 3u) << read_all(record);
    EXPECT_EQ(got[0], "[Trash Info]");
    ASSERT_TRUE(got[1].starts_with("Path=")) << got[1];
    EXPECT_EQ(got[1].find_first_of(" \t\r"), std::string::npos) << got[1];
    EXPECT_EQ(percent_decoded(got[1].substr(5)), (root_ / photo.name).string());
    EXPECT_TRUE(has_form(got[2], "DeletionDate=9999-99-99T99:99:99")) << got[2];
  }

  std::set<std::string> names_in(const fs::path& dir) const {
    std::set<std::string> names;
    if (fs::exists(dir)) {
      for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The photos in place, in Sorted and in the drive's Trash with their records, and nothing else
  // in that Trash.
  void expect_applied_places(const std::map<std::string, OperationEntry>& rows) {
    std::set<std::string> trashed_names;
    std::set<std::string> record_names;
    for (const Photo& photo : photos_) {
      SCOPED_TRACE(photo.name);
      if (photo.change == Change::None) {
        EXPECT_EQ(read_all(root_ / photo.name), photo.bytes);
        continue;
      }
      EXPECT_FALSE(fs::exists(root_ / photo.name));
      if (photo.change == Change::Move) {
        EXPECT_EQ(read_all(root_ / "Sorted" / photo.name), photo.bytes);
        continue;
      }
      const auto row = rows.find(photo.name);
      ASSERT_NE(row, rows.end());
      ASSERT_TRUE(row->second.trash_location.has_value());
      const fs::path trashed = *row->second.trash_location;
      EXPECT_EQ(trashed.parent_path(), trash() / "files");
      EXPECT_EQ(read_all(trashed), photo.bytes);
      expect_complete_record(photo, trashed);
      trashed_names.insert(trashed.filename().string());
      record_names.insert(trashed.filename().string() + ".trashinfo");
    }
    EXPECT_EQ(names_in(trash() / "files"), trashed_names);
    EXPECT_EQ(names_in(trash() / "info"), record_names);
  }

  std::set<std::string> names_where(const std::function<bool(const Photo&)>& wanted) const {
    std::set<std::string> names;
    for (const Photo& photo : photos_) {
      if (wanted(photo)) names.insert(photo.name);
    }
    return names;
  }

  std::optional<MountedFilesystem> drive_;
  platform::UniqueFd turn_;
  std::vector<Photo> photos_;
  std::map<Path, std::vector<pairing::PlannedOperation>> planned_;
};

TEST_P(FilesystemRoundTest, DeleteMoveHistoryUndoAndRescan) {
  BRISVALE_NEED_MOUNTED_FILESYSTEM(*drive_);
  auto chosen = grant_folder(*workspace_, root_);
  ASSERT_TRUE(chosen.has_value()) << display_folder_error(chosen.error());
  folder_id_ = chosen->id;
  const std::set<std::string> every_photo = names_where([](const Photo&) { return true; });
  std::set<std::string> chosen_names;
  for (const auto& item : chosen->items) chosen_names.insert(item.name);
  EXPECT_EQ(chosen_names, every_photo);

  decide_on_the_phone(Path::Window);
  apply_from_the_window();
  decide_on_the_phone(Path::Phone);
  apply_from_the_phone();

  auto rows = history_by_name();
  expect_applied_places(rows);
  for (const Photo& photo : photos_) {
    SCOPED_TRACE(photo.name);
    if (photo.change == Change::None) {
      EXPECT_FALSE(rows.contains(photo.name));
      continue;
    }
    ASSERT_TRUE(rows.contains(photo.name));
    const OperationEntry& row = rows.at(photo.name);
    EXPECT_EQ(row.kind, photo.change == Change::Delete ? "trash" : "move");
    EXPECT_EQ(row.origin, photo.path == Path::Window ? "desktop" : "phone");
    EXPECT_EQ(row.state, "applied") << photo.name << ": " << row.detail.value_or("");
    EXPECT_FALSE(row.undone);
    EXPECT_TRUE(row.can_undo);
    EXPECT_TRUE(row.completed_at.has_value());
  }
  const auto deleted = names_where([](const Photo& photo) { return photo.change == Change::Delete; });
  std::set<std::string> deleted_paths;
  for (const std::string& name : deleted) deleted_paths.insert((root_ / name).string());
  const auto viewer = listed_by_trash_viewer(drive_->mount_point(), temp_.path());
  if (viewer) {
    EXPECT_EQ(*viewer, deleted_paths);
  } else if (platform::test_support::running_in_ci()) {
    ADD_FAILURE() << "trash-list is not installed, which CI must provide";
  }
  EXPECT_EQ(listed_names(), names_where([](const Photo& photo) { return photo.change == Change::None; }));

  for (const Photo& photo : photos_) {
    if (photo.change == Change::None || !rows.contains(photo.name)) continue;
    auto outcome = undo_history_entry(*workspace_, rows.at(photo.name).id, "desktop-undo-" + platform::uuid_v4());
    ASSERT_TRUE(outcome.has_value()) << photo.name;
    EXPECT_EQ(outcome->status, "undone") << photo.name << ": " << outcome->message;
    EXPECT_EQ(outcome->message, "Undone. The photo is back where it was.") << photo.name;
  }
  // Every photo back with its bytes, and no other file anywhere on the drive.
  std::map<std::string, std::string> expected_files;
  for (const Photo& photo : photos_) expected_files[(fs::path("Photos") / photo.name).string()] = photo.bytes;
  EXPECT_EQ(files_below(drive_->mount_point()), expected_files);
  if (viewer) {
    EXPECT_EQ(listed_by_trash_viewer(drive_->mount_point(), temp_.path()), std::set<std::string>{});
  }
  for (const auto& [name, row] : history_by_name()) {
    EXPECT_TRUE(row.undone) << name;
    EXPECT_FALSE(row.can_undo) << name;
  }
  EXPECT_EQ(listed_names(), every_photo);
}

INSTANTIATE_TEST_SUITE_P(Filesystems, FilesystemRoundTest,
                         ::testing::Values(Filesystem::Ext4, Filesystem::Btrfs, Filesystem::Xfs, Filesystem::ExFat,
                                           Filesystem::Fat32, Filesystem::Ntfs, Filesystem::FusePassthrough),
                         [](const ::testing::TestParamInfo<Filesystem>& info) {
                           return platform::test_support::filesystem_slug(info.param);
                         });

}  // namespace
}  // namespace brisvale::app
