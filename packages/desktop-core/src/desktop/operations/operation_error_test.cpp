/*
 * Checks the display text of operation errors built through the conversions and factories, and the
 * disk access hint that Trash error text can carry. Both tests compare whole strings, so a changed
 * wording in the inner error texts shows up here too.
 */
#include "desktop/operations/operation_error.h"

#include <gtest/gtest.h>

namespace brisvale::desktop {
namespace {

TEST(OperationError, DisplayTexts) {
  struct Case {
    OperationError error;
    std::string expected;
  } cases[] = {
      {operation_error_from_fs(FsSafetyError::of(FsSafetyErrorKind::ChangedSinceReview)),
       "filesystem safety check failed: ChangedSinceReview"},
      {operation_error_from_journal(JournalError::of(JournalErrorKind::InvalidTransition)),
       "operation journal error: InvalidTransition"},
      {operation_error_from_trash(TrashError{TrashErrorKind::MoveFailed, "path has no file name"}),
       "move to Trash failed: path has no file name"},
      {operation_error_from_trash(TrashError{TrashErrorKind::TrashUnavailable, "no verified Trash folder is configured"}),
       "Trash unavailable: no verified Trash folder is configured"},
      {OperationError::invalid_operation("file is already in that folder"),
       "invalid operation: file is already in that folder"},
      {OperationError::not_approved(), "operation has not been approved"},
      {OperationError::corrupt_record("operation intent"), "stored operation data is unreadable: operation intent"},
      {OperationError::attention_required("the file was moved but not recorded"),
       "needs attention: the file was moved but not recorded"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_operation_error(c.error), c.expected);
}

// Either "Operation not permitted" or "(os error 1)" is enough to add the hint. The closing
// bracket matters: "(os error 11)" and "(os error 13)" begin alike but must stay without it.
TEST(TrashError, DiskAccessHintOnlyForNotPermitted) {
  const std::string hint =
      ". Turn on Brisvale in System Settings > Privacy & Security > Full Disk Access, reopen the app, then apply again";
  struct Case {
    std::string text;
    bool hinted;
  } cases[] = {
      {"/t: filesystem check failed: Operation not permitted (os error 1)", true},
      {"rename failed (os error 1)", true},
      {"Permission denied (os error 13)", false},
      {"Operation not permitted", true},
      {"(os error 11)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(add_disk_access_hint(c.text), c.hinted ? c.text + hint : c.text) << c.text;
  // A filesystem error becomes MoveFailed carrying its display text; this one names no missing
  // permission, so no hint follows.
  EXPECT_EQ(trash_error_from_fs(FsSafetyError::of(FsSafetyErrorKind::DestinationExists)),
            (TrashError{TrashErrorKind::MoveFailed, "filesystem safety check failed: DestinationExists"}));
}

}  // namespace
}  // namespace brisvale::desktop
