// A seam for tests of the no-replace move where the filesystem lacks RENAME_NOREPLACE (network
// and some FUSE filesystems), which the test machine's own filesystems never do: the move can be
// sent onto its link + unlink form, and the unlink of the old name can be replaced by a test's
// own step, so that an unlink which fails after it took effect can be shown.
//
// Process-wide; unset, which is every run of the program, asking is one relaxed atomic load.
#pragma once

namespace brisvale::platform {

// Stands in for unlinkat(dir, name, 0) of the old name: returns 0 or the errno it reports.
using UnlinkOldName = int (*)(int dir, const char* name);

struct MoveFaults {
  bool refuse_no_replace = false;          // renameat2(RENAME_NOREPLACE) reports EINVAL
  UnlinkOldName unlink_old_name = nullptr;  // none: the real unlinkat
};

void set_move_faults(const MoveFaults& faults);
void clear_move_faults();

// Asked by the move.
bool injected_no_replace_refusal();
UnlinkOldName injected_unlink_old_name();

}  // namespace brisvale::platform
