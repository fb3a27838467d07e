// A folder removed by the build before this one, which knows no kept-aside decisions and leaves
// them behind, starts afresh when its path is granted again: card A's decisions kept aside while
// card B was at the place (tmpfs cards) do not come back as decisions of the new grant.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/test_support/drive_folder_fixture.h"

namespace brisvale::app {
namespace {

// How the path is granted again: chosen in this build, or chosen in the build before and restored
// at this build's start.
enum class Grant { ChosenAgain, ChosenBeforeTheUpgrade };

void PrintTo(Grant grant, std::ostream* out) {
  *out << (grant == Grant::ChosenAgain ? "ChosenAgain" : "ChosenBeforeTheUpgrade");
}

class RemovedFolderTest : public test_support::TwoCardsFixture, public ::testing::WithParamInterface<Grant> {
 public:
  // The removal as the build before this one writes it: every table it knows, not kept_aside.
  void removed_by_the_previous_build() {
    exec_on(workspace_->folder_memory, "DELETE FROM granted_folders WHERE path='" + folder_path_text(root_) + "'");
    for (const char* table : {"pending", "sessions", "folder_places"}) {
      exec_on(workspace_->folder_memory, std::string("DELETE FROM ") + table + " WHERE folder_id='" + folder_id_ + "'");
    }
  }
};

TEST_P(RemovedFolderTest, GrantedAgainItHasNoKeptDecisions) {
  card_in(*card_b_, root_);
  ASSERT_TRUE(check_folder_again(*workspace_, folder_id_).has_value());
  ASSERT_EQ(aside_decisions(), decided_images());
  removed_by_the_previous_build();
  card_in(*card_a_, root_);

  if (GetParam() == Grant::ChosenAgain) {
    start_again();
    ASSERT_FALSE(is_open());
    const auto granted = grant_folder(*workspace_, root_);
    ASSERT_TRUE(granted.has_value()) << display_folder_error(granted.error());
  } else {
    exec_on(workspace_->folder_memory, "INSERT INTO granted_folders(path,granted_at) VALUES('" +
                                           folder_path_text(root_) + "',1)");
    start_again();
  }
  ASSERT_TRUE(is_open());
  EXPECT_TRUE(held_decisions().empty());
  EXPECT_TRUE(stored_decisions().empty());
  EXPECT_TRUE(aside_decisions().empty());
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Grants, RemovedFolderTest, ::testing::Values(Grant::ChosenAgain, Grant::ChosenBeforeTheUpgrade),
                         [](const ::testing::TestParamInfo<Grant>& info) {
                           return std::string(info.param == Grant::ChosenAgain ? "ChosenAgain"
                                                                                : "ChosenBeforeTheUpgrade");
                         });

}  // namespace
}  // namespace brisvale::app
