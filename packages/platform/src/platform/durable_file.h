// Writing a small file so that it is never seen torn: the bytes go to a temporary name in the
// same directory, are flushed to the disk, and the file is then moved to its name, with or
// without replacing what is there; the directory is flushed last.
#pragma once

#include <expected>
#include <string_view>
#include <sys/types.h>

#include "platform/os_error.h"

namespace brisvale::platform {

enum class ReplaceExisting { No, Yes };

// Writes `bytes` as dir/name through dir/temp_name, created anew with `mode` (a leftover of that
// name is removed first). With
// ReplaceExisting::No a file already named `name` fails the call with EEXIST and stays as it was.
// Every failure means the name was not written, and the temporary file is removed again; once the
// file holds its name, a failed directory flush is not reported (the write stands, only the
// durability of the directory entry is in doubt).
std::expected<void, OsError> write_file_durably(int dir_fd, std::string_view name, std::string_view temp_name,
                                                std::string_view bytes, ReplaceExisting replace,
                                                mode_t mode = 0600);

}  // namespace brisvale::platform
