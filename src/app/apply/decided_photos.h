// Whether a change that has not run, or was released to run again, can still be taken up: only
// an apply of its photo's decision takes it up (the desktop's next confirm of it, or a phone
// batch sent again, whose decision must still be the review's), so once the folder's review
// holds no decision that changes the photo, nothing will, until somebody decides on it again.
// The History and the phone's batch status read such a change alike: as waiting for nothing.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/workspace/workspace.h"
#include "desktop/journal/journal.h"

namespace brisvale::app {

// A change the journal holds as still to run: pending, approved, or released to run again.
bool change_still_to_run(const desktop::JournalEntry& entry);

// The photos that the reviews of open folders hold a decision to change, by their exact path below
// the folder's root; each folder's review is read once, the first time it is asked about. It takes
// the sessions and the registry one at a time, never inside the journal.
class DecidedPhotos {
 public:
  explicit DecidedPhotos(DesktopWorkspace& workspace) : workspace_(workspace) {}

  // False only when the folder at `root_text` is open and in place and its review holds no
  // decision that changes the photo the intent names; what cannot be read counts as decided.
  bool decided(std::string_view root_text, std::string_view intent);

 private:
  // None when the folder's review cannot be read.
  std::optional<std::set<std::string, std::less<>>> read_folder(std::string_view root_text);

  DesktopWorkspace& workspace_;
  std::map<std::string, std::optional<std::set<std::string, std::less<>>>, std::less<>> by_root_;
};

}  // namespace brisvale::app
