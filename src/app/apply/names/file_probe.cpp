/*
 * Hashes the file and sorts the failures: only a NotFound I/O error counts as missing, and any
 * other error leaves the file unverifiable.
 */
#include "app/apply/names/file_probe.h"

#include <utility>

namespace brisvale::app {

FileProbe probe_file_fingerprint(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative) {
  auto fingerprint = desktop::hash_file_stable(folder, relative);
  if (fingerprint) return ProbePresent{std::move(*fingerprint)};
  if (fingerprint.error().is_io_kind(platform::OsErrorKind::NotFound)) return ProbeMissing{};
  return ProbeUnverifiable{};
}

}  // namespace brisvale::app
