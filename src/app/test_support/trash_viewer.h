// Test support: what a Trash viewer we did not write (trash-cli's trash-list) lists of a drive's
// Trash, the "9999-99-99" forms its lines and the records' dates are checked against, and the
// turn that a test holds while it runs the viewer or keeps Trash records on a FUSE drive.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/test_support/drive_waits.h"
#include "platform/unique_fd.h"

namespace brisvale::app::test_support {

// trash-list reads the Trash of every mount on the machine, so a test that runs it beside another
// (another filesystem's round, another build's suite) opens that test's records while it reads or
// undoes them. On the FUSE FAT driver that breaks the other test: an open by another process drops
// the kernel's cached page of a record mid-read, the kernel reads the page again through the same
// open file, and the driver answers a second read from an offset it has already passed with the
// bytes after the record, so the reader gets zeros (and so does trash-list, which then lists
// nothing). libfuse also keeps a record that is unlinked while a viewer holds it open, as a
// .fuse_hidden file. So a test holds this turn from before its drive has Trash records, or before
// it runs the viewer, until its drive is gone: an flock on a fixed file, let go when its
// descriptor closes, even when the process dies. None when the turn was not had within a bound
// far above the time every other holder on a busy machine takes.
inline platform::UniqueFd take_trash_viewer_turn() {
  constexpr const char* kTurnFile = "/tmp/brisvale-filesystem-round.lock";
  constexpr std::chrono::minutes kOtherHoldersBound{15};
  platform::UniqueFd turn(::open(kTurnFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!turn) return turn;
  const bool taken = platform::test_support::wait_for_drive_event(
      [&] { return ::flock(turn.get(), LOCK_EX | LOCK_NB) == 0; }, kOtherHoldersBound);
  return taken ? std::move(turn) : platform::UniqueFd();
}

inline constexpr const char* kTrashViewerTurnRefused =
    "the Trash viewer's turn (/tmp/brisvale-filesystem-round.lock) was not had within 15 minutes";

// Whether `text` has the shape of `form`, where '9' stands for any digit.
inline bool has_form(std::string_view text, std::string_view form) {
  if (text.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const bool fits = form[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == form[i];
    if (!fits) return false;
  }
  return true;
}

// The original paths trash-list gives for records in the Trash of the drive at `top`; none when
// trash-list is not installed. `work` holds its output.
inline std::optional<std::set<std::string>> listed_by_trash_viewer(const std::filesystem::path& top,
                                                                   const std::filesystem::path& work) {
  if (std::system("command -v trash-list >/dev/null 2>&1") != 0) return std::nullopt;
  const std::filesystem::path out = work / "trash-list.out";
  // Its exit status is left alone: it also reads every other mount of the machine, where one that
  // does not answer is no concern of the test.
  (void)std::system(("trash-list >'" + out.string() + "' 2>/dev/null").c_str());
  std::ifstream in(out, std::ios::binary);
  std::istringstream lines(std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  std::set<std::string> listed;
  // "YYYY-MM-DD hh:mm:ss /original/path"
  constexpr std::string_view kTimeForm = "9999-99-99 99:99:99 ";
  for (std::string line; std::getline(lines, line);) {
    if (line.size() <= kTimeForm.size() || !has_form(std::string_view(line).substr(0, kTimeForm.size()), kTimeForm)) {
      continue;
    }
    const std::string path = line.substr(kTimeForm.size());
    if (path.starts_with(top.string() + "/")) listed.insert(path);
  }
  return listed;
}

}  // namespace brisvale::app::test_support
