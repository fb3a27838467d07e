// Reading a Trash folder without trusting it: its names, listed to the end or not at all, and the
// former path a ".trashinfo" record names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvale::desktop {

inline constexpr std::string_view kTrashRecordSuffix = ".trashinfo";

// The names in the directory that pass `keep`; none when the listing fails at any point.
std::optional<std::vector<std::string>> trash_names_in(int directory_fd,
                                                       const std::function<bool(std::string_view)>& keep);

// The former path that the record `record_name` in the open "info" folder names, when it can be
// read. Only a regular file is read: the open does not wait (a FIFO under a record's name would
// block it for good) and follows no link.
std::optional<std::string> trash_recorded_path(int info_fd, const std::string& record_name);

}  // namespace brisvale::desktop
