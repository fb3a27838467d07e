/*
 * Checks subfolder creation and listing against a real folder on disk that is granted anew for
 * each test. One test follows a trimmed name from creation to the listing and on to names already
 * taken. The other uses a poisoned workspace lock to tell refusals apart: a creation that still
 * answers "invalid_name" was refused before the lock.
 */
#include "app/folders/subfolder_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/test_support/workspace_fixture.h"

namespace brisvale::app {
namespace {

using Names = std::vector<std::string>;

class SubfolderCommandsTest : public test_support::WorkspaceFixture {
 protected:
  // Grants the folder for real, as the commands accept only the id of an open folder.
  void SetUp() override {
    WorkspaceFixture::SetUp();
    folder_ = make_folder("Photos", {"a.jpg"});
    auto listing = grant_folder(*workspace_, folder_);
    ASSERT_TRUE(listing.has_value());
    id_ = listing->id;
  }

  std::string text(const FolderError& error) { return display_folder_error(error); }

  std::filesystem::path folder_;
  std::string id_;
};

TEST_F(SubfolderCommandsTest, CreatesUnderTheTrimmedNameAndListsAfterwards) {
  std::filesystem::create_directories(folder_ / "Beach");
  EXPECT_EQ(list_subfolder_names(*workspace_, id_), (Names{"Beach"}));
  const auto created = create_subfolder_and_list(*workspace_, id_, "  Keep \t");
  ASSERT_TRUE(created.has_value()) << text(created.error());
  EXPECT_EQ(*created, (Names{"Beach", "Keep"}));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "Keep"));

  // The second "Keep" meets the directory just made, so an existing one is not passed off as newly
  // created.
  EXPECT_EQ(text(create_subfolder_and_list(*workspace_, id_, "Keep").error()), "already_exists");
  // A file of that name is taken too, and stays a file.
  test_support::write_file_bytes(folder_ / "notes", "x");
  EXPECT_EQ(text(make_subfolder(*workspace_, id_, "notes").error()), "already_exists");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / "notes"));
}

TEST_F(SubfolderCommandsTest, RefusedNamesAndUnknownFolders) {
  // Refused by the file name rule when the folder is made.
  for (const char* raw : {"CON", "ends.", "what?", "lpt1.txt"}) {
    EXPECT_EQ(text(create_subfolder_and_list(*workspace_, id_, raw).error()), "invalid_name") << raw;
  }
  // Refused by the proposal check, before any lock is taken.
  workspace_->workspace_lock.poison_for_test();
  for (const char* raw : {"", "   ", ".hidden", "a/b", "a\\b", "tab\tinside", "\xc2\x85"}) {
    EXPECT_EQ(text(create_subfolder_and_list(*workspace_, id_, raw).error()), "invalid_name") << raw;
  }
  // "Fine" passes the proposal check and so reaches the poisoned lock, which proves that the names
  // above were refused before it.
  EXPECT_EQ(text(create_subfolder_and_list(*workspace_, id_, "Fine").error()),
            "The desktop workspace is unavailable. Restart the desktop app.");
  // These two functions take no workspace lock, so the poisoned one does not hide their own
  // errors.
  EXPECT_EQ(text(make_subfolder(*workspace_, id_, "..").error()), "invalid_name");
  EXPECT_EQ(text(make_subfolder(*workspace_, "unknown", "Fine").error()), "unknown_folder");
  EXPECT_EQ(text(list_subfolder_names(*workspace_, "unknown").error()), "unknown_folder");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Fine"));
}

}  // namespace
}  // namespace brisvale::app
