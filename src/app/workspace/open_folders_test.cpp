/*
 * Checks both plain lookups against a folder opened in a test workspace, including their answer
 * once the registry mutex is poisoned.
 */
#include "app/workspace/open_folders.h"

#include <gtest/gtest.h>

#include "app/test_support/open_folder_setup.h"

namespace brisvale::app {
namespace {

using OpenFoldersTest = test_support::OpenFolderTest;

TEST_F(OpenFoldersTest, FindsByIdAndByExactRootText) {
  const auto root = make_folder("Photos");
  const std::string id = test_support::open_folder_in(*workspace_, root);
  const auto by_id = find_open_folder(*workspace_, id);
  ASSERT_TRUE(by_id.has_value());
  EXPECT_EQ(by_id->path, root);
  EXPECT_FALSE(find_open_folder(*workspace_, "0123").has_value());

  const auto by_root = find_open_folder_by_root(*workspace_, root.string());
  ASSERT_TRUE(by_root.has_value());
  EXPECT_EQ(by_root->id, id);
  EXPECT_EQ(by_root->name, "Photos");
  // Root text is compared as it stands, not as a path: a trailing slash already makes it another
  // root.
  EXPECT_FALSE(find_open_folder_by_root(*workspace_, root.string() + "/").has_value());

  // Poisoned last, because each later lookup of the registry in this workspace answers nothing,
  // even for the folder found above.
  workspace_->browser.poison_for_test();
  EXPECT_FALSE(find_open_folder(*workspace_, id).has_value());
  EXPECT_FALSE(find_open_folder_by_root(*workspace_, root.string()).has_value());
}

}  // namespace
}  // namespace brisvale::app
