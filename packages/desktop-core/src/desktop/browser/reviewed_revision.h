// The revision of a file as the reviewer sees it, which a decision records and every later look
// compares with: a video's version tag, made from its metadata alone (desktop/browser/file_revision.h),
// and the content hash of anything else, so that another file under the same name is not taken for
// the one decided on.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/browser/browse_error.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::desktop {

// Reads what the revision needs: a video's metadata, or the whole of any other file (hashed so
// that a change while it is read is noticed). Any failure: Unreadable.
BrowseResult<std::string> reviewed_revision(const AuthorizedFolder& folder, const std::filesystem::path& relative);

// The same for a file the caller has hashed already: `fingerprint` is its stable hash.
BrowseResult<std::string> reviewed_revision(const AuthorizedFolder& folder, const std::filesystem::path& relative,
                                            const FileFingerprint& fingerprint);

}  // namespace brisvale::desktop
