// A seam for tests of the no-replace move on filesystems that the test machine's own never are:
// the no-replace rename can be refused as where a filesystem lacks RENAME_NOREPLACE (network and
// FUSE mounts), hard links can be refused as where a filesystem has none (exFAT, FAT), and so can
// the exclusive creation of an empty file that reserves a name; the unlink of the old name can be
// replaced by a test's own step, so that an unlink which fails after it took effect can be shown.
//
// Process-wide; unset, which is every run of the program, asking is one relaxed atomic load.
#pragma once

namespace brisvale::platform {

// Stands in for unlinkat(dir, name, 0) of the old name: returns 0 or the errno it reports.
using UnlinkOldName = int (*)(int dir, const char* name);

struct MoveFaults {
  bool refuse_no_replace = false;           // renameat2(RENAME_NOREPLACE) reports EINVAL
  int refuse_link = 0;                      // not 0: every linkat reports this errno
  int refuse_exclusive_create = 0;          // not 0: creating the move's placeholder reports this errno
  UnlinkOldName unlink_old_name = nullptr;  // none: the real unlinkat
};

void set_move_faults(const MoveFaults& faults);
void clear_move_faults();

// Asked by the move (and by every other hard link the program makes).
bool injected_no_replace_refusal();
int injected_link_refusal();
int injected_exclusive_create_refusal();
UnlinkOldName injected_unlink_old_name();

}  // namespace brisvale::platform
