/*
 * Both public forms lead to one helper, which picks the kind of revision from the file's name, so
 * they cannot choose differently for the same path.
 */
#include "desktop/browser/reviewed_revision.h"

#include "desktop/browser/file_revision.h"
#include "desktop/browser/media_kind.h"

namespace brisvale::desktop {
namespace {

// A null `hashed` means the caller has no hash yet, and the file is read here.
BrowseResult<std::string> revision_of(const AuthorizedFolder& folder, const std::filesystem::path& relative,
                                      const FileFingerprint* hashed) {
  // Tested before the given hash, which is therefore ignored for a video.
  if (is_video_path(relative.native())) return file_revision(folder, relative);
  if (hashed != nullptr) return fingerprint_hash_hex(*hashed);
  const FsResult<FileFingerprint> fingerprint = hash_file_stable(folder, relative);
  // The particular file error is dropped; callers see only Unreadable.
  if (!fingerprint) return std::unexpected(BrowseError::Unreadable);
  return fingerprint_hash_hex(*fingerprint);
}

}  // namespace

BrowseResult<std::string> reviewed_revision(const AuthorizedFolder& folder, const std::filesystem::path& relative) {
  return revision_of(folder, relative, nullptr);
}

BrowseResult<std::string> reviewed_revision(const AuthorizedFolder& folder, const std::filesystem::path& relative,
                                            const FileFingerprint& fingerprint) {
  return revision_of(folder, relative, &fingerprint);
}

}  // namespace brisvale::desktop
