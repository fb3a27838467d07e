// A look at one file by its contents: missing, present with its fingerprint, or not to be told.
// Both the looks at a change's names and reconciliation's looks at a change's places take it.
#pragma once

#include <filesystem>
#include <variant>

#include "desktop/hash/fingerprint.h"
#include "desktop/safety/authorized_folder.h"

namespace brisvale::app {

struct ProbeMissing {};
struct ProbePresent {
  desktop::FileFingerprint fingerprint;
};
struct ProbeUnverifiable {};
using FileProbe = std::variant<ProbeMissing, ProbePresent, ProbeUnverifiable>;

// Missing when nothing is at the path, Present with its fingerprint, Unverifiable for any other
// failure (another error, a directory or link, a file that changed while it was hashed).
FileProbe probe_file_fingerprint(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative);

}  // namespace brisvale::app
