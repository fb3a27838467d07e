/*
 * Walks a directory stream and can break off part-way on demand. Opening a listing looks up the
 * directory's device and inode in one process-wide, mutex-guarded list and copies a matching
 * entry's count and code into the listing, which then counts down as entries are read.
 * ScopedListingFailure adds to that list on construction and erases from it on destruction, so it
 * must be alive when the listing is opened.
 */
#include "platform/directory_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace brisvale::platform {
namespace {

struct StagedFailure {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t entries = 0;
  int code = 0;
};

struct StagedFailures {
  std::mutex mutex;
  std::vector<StagedFailure> failures;
};

StagedFailures& staged_failures() {
  static StagedFailures staged;
  return staged;
}

std::optional<StagedFailure> staged_failure_for(int fd) {
  StagedFailures& staged = staged_failures();
  std::lock_guard lock(staged.mutex);
  // With nothing staged, the lookup ends here and costs no fstat.
  if (staged.failures.empty()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  for (const StagedFailure& failure : staged.failures) {
    if (failure.device == st.st_dev && failure.inode == st.st_ino) return failure;
  }
  return std::nullopt;
}

}  // namespace

std::expected<DirectoryListing, OsError> DirectoryListing::open(int directory_fd) {
  // Opening "." makes a new open file description; a dup would share its read offset with the
  // caller's descriptor.
  int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  const std::optional<StagedFailure> failure = staged_failure_for(fd);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // The error is taken before close, which may overwrite errno. The descriptor is still ours to
    // close here; after a successful fdopendir the stream owns it.
    OsError error = last_os_error();
    ::close(fd);
    return std::unexpected(error);
  }
  DirectoryListing listing(dir);
  if (failure) {
    listing.entries_before_failure_ = failure->entries;
    listing.failure_code_ = failure->code;
  }
  return listing;
}

std::expected<std::optional<DirectoryEntry>, OsError> DirectoryListing::next() {
  if (entries_before_failure_) {
    // With a count of 2, two calls go through and the third fails. The count then stays at 0, so
    // later calls fail as well.
    if (*entries_before_failure_ == 0) return std::unexpected(OsError{failure_code_});
    --*entries_before_failure_;
  }
  for (;;) {
    // readdir returns null both at the end and on error, and only a changed errno tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir_.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      return std::optional<DirectoryEntry>();
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    return std::optional<DirectoryEntry>(DirectoryEntry{name, entry->d_type});
  }
}

int DirectoryListing::fd() const { return ::dirfd(dir_.get()); }

ScopedListingFailure::ScopedListingFailure(int directory_fd, uint64_t entries, int code) {
  struct stat st {};
  if (::fstat(directory_fd, &st) != 0) return;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  StagedFailures& staged = staged_failures();
  std::lock_guard lock(staged.mutex);
  staged.failures.push_back(StagedFailure{device_, inode_, entries, code});
}

ScopedListingFailure::~ScopedListingFailure() {
  StagedFailures& staged = staged_failures();
  std::lock_guard lock(staged.mutex);
  std::erase_if(staged.failures, [&](const StagedFailure& failure) {
    return failure.device == device_ && failure.inode == inode_;
  });
}

}  // namespace brisvale::platform
