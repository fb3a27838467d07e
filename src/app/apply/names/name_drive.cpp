/*
 * Holds back a name that needs no step while nothing shows that the folder's drive is the one the
 * change worked on. One file still looking as the intent or the outcome recorded it is proof
 * enough.
 */
#include "app/apply/names/name_drive.h"

#include <filesystem>

#include "desktop/hash/fingerprint.h"
#include "desktop/trash/trash.h"
#include "platform/dir_fs.h"

namespace brisvale::app {
namespace {

bool on_the_folders_drive(const desktop::ChangeName& name) {
  // A destination counts whatever its place is; any other name counts only when its place matches
  // VolumeTrash.
  return name.kind == desktop::ChangeNameKind::Destination ||
         desktop::match_trash_provider(name.place) == desktop::TrashProvider::VolumeTrash;
}

bool seen_as_it_was(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative,
                    const desktop::FileFingerprint& fingerprint) {
  // A failed stat, for whatever reason, counts as not seen.
  auto entry = platform::stat_beneath(folder.dir->get(), relative.native());
  return entry && desktop::looks_as_fingerprinted(*entry, fingerprint);
}

// Then the drive at the folder's place is the one the change made its names on.
bool photo_proves_the_drive(const desktop::AuthorizedFolder& folder,
                            const std::optional<desktop::OperationIntent>& intent,
                            const std::optional<desktop::OperationOutcome>& outcome) {
  if (intent && seen_as_it_was(folder, intent->file.relative, intent->file)) return true;
  if (!outcome || !outcome->after_path || !outcome->after) return false;
  // A recorded fingerprint that does not parse proves nothing, just like an absent one.
  auto after = desktop::parse_file_fingerprint(folder, *outcome->after_path, *outcome->after);
  return after && seen_as_it_was(folder, *outcome->after_path, *after);
}

}  // namespace

bool waits_for_its_drive(NameStep step, const desktop::AuthorizedFolder& folder, const desktop::ChangeName& name,
                         const std::optional<desktop::OperationIntent>& intent,
                         const std::optional<desktop::OperationOutcome>& outcome) {
  // The disk is looked at last, so a name ruled out earlier costs no stat.
  return step == NameStep::None && on_the_folders_drive(name) && !photo_proves_the_drive(folder, intent, outcome);
}

}  // namespace brisvale::app
