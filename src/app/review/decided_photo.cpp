#include "app/review/decided_photo.h"

#include <optional>

#include "desktop/browser/reviewed_revision.h"
#include "platform/dir_fs.h"

namespace brisvale::app {
namespace {

// How long before the check a file's last write and status change must lie for its key to be
// recorded: a write in the same tick of the filesystem's clock could leave both as they were, and
// two seconds cover the coarsest clock a filesystem keeps (FAT's). A time ahead of the check (a
// drive whose clock runs ahead, a time set forward) says nothing of when the file last changed.
constexpr int64_t kSettledNs = 2'000'000'000;

int64_t nanos_of(const platform::UnixTime& time) {
  return time.seconds * 1'000'000'000 + static_cast<int64_t>(time.nanoseconds);
}

std::optional<PhotoStatKey> stat_key_of(const desktop::OpenFolder& folder, const std::filesystem::path& relative) {
  auto entry = platform::stat_beneath(folder.granted.dir->get(), relative.native());
  if (!entry || entry->type != platform::EntryType::Regular) return std::nullopt;
  return PhotoStatKey{entry->size, nanos_of(entry->modified), nanos_of(entry->changed), entry->inode};
}

bool settled(const PhotoStatKey& key, int64_t check_ns) {
  return key.modified_ns < check_ns - kSettledNs && key.changed_ns < check_ns - kSettledNs;
}

}  // namespace

PhotoChecks start_photo_checks(const desktop::OpenFolder& folder, const std::vector<VerifiedPhoto>& known,
                               int64_t started_ns) {
  PhotoChecks checks;
  checks.folder = &folder;
  for (const VerifiedPhoto& photo : known) checks.known.insert_or_assign({photo.image_id, photo.revision}, photo.key);
  checks.started_ns = started_ns;
  return checks;
}

bool is_decided_photo(PhotoChecks& checks, const std::string& image_id, const std::filesystem::path& relative,
                      const std::string& revision) {
  if (revision.empty()) return false;
  const desktop::OpenFolder& folder = *checks.folder;
  const auto before = stat_key_of(folder, relative);
  if (!before) return false;
  if (const auto known = checks.known.find({image_id, revision}); known != checks.known.end() && known->second == *before) {
    return true;
  }
  const auto current = desktop::reviewed_revision(folder.granted, relative);
  if (!current || *current != revision) return false;
  // The key read before the contents holds only when the file did not change while it was read.
  if (stat_key_of(folder, relative) == before && settled(*before, checks.started_ns)) {
    checks.verified.push_back(VerifiedPhoto{image_id, revision, *before});
  }
  return true;
}

}  // namespace brisvale::app
