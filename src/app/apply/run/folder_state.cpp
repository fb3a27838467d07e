/*
 * Tells what state an authorized folder is in, asking first whether it is in place and only then
 * whether its filesystem is read-only.
 */
#include "app/apply/run/folder_state.h"

#include "platform/read_only_fs.h"

namespace brisvale::app {

FolderState folder_state(const desktop::AuthorizedFolder& folder) {
  if (!desktop::check_folder_in_place(folder)) return FolderState::Unavailable;
  const auto read_only = platform::on_read_only_filesystem(folder.dir->get());
  return read_only && *read_only ? FolderState::ReadOnly : FolderState::Usable;
}

}  // namespace brisvale::app
