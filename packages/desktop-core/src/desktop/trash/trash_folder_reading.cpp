/*
 * Reads names and records through directory descriptors that the caller keeps open, and answers
 * every failure with nullopt, without its cause.
 */
#include "desktop/trash/trash_folder_reading.h"

#include <fcntl.h>

#include "platform/dir_fs.h"
#include "platform/directory_listing.h"
#include "platform/file_io.h"
#include "platform/trash_info_path.h"

namespace brisvale::desktop {
namespace {

// A record holds a path and a date; anything longer is not one of ours.
constexpr size_t kMaxRecordBytes = 64 * 1024;

}  // namespace

std::optional<std::vector<std::string>> trash_names_in(int directory_fd,
                                                       const std::function<bool(std::string_view)>& keep) {
  auto listing = platform::DirectoryListing::open(directory_fd);
  if (!listing) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    auto entry = listing->next();
    if (!entry) return std::nullopt;
    // An entry without a value marks the end of the listing; only here are names returned, so a
    // partial list is never taken for a full one.
    if (!entry->has_value()) return names;
    if (keep((*entry)->name)) names.emplace_back((*entry)->name);
  }
}

std::optional<std::string> trash_recorded_path(int info_fd, const std::string& record_name) {
  auto record = platform::open_beneath(info_fd, record_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (!record) return std::nullopt;
  // The type is taken from the opened descriptor, so it belongs to the file read below even if the
  // name is replaced meanwhile.
  auto held = platform::stat_fd(record->get());
  if (!held || held->type != platform::EntryType::Regular) return std::nullopt;
  // One byte over the limit is requested so that excess shows: 65,536 bytes pass, 65,537 are
  // refused.
  auto bytes = platform::read_up_to(record->get(), kMaxRecordBytes + 1);
  if (!bytes || bytes->size() > kMaxRecordBytes) return std::nullopt;
  return platform::trash_info_former_path(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace brisvale::desktop
