// The looks at the disk that name_decision.h decides on, and the steps it decides: what lies at a
// photo's old name, under a name its change made and under that name's Trash record, and the
// removal of a second name, an empty file that reserved a name, or a record. Each removal holds
// only while the disk still shows what was decided on (both names one file, the empty file the
// change made), so a file that changed in between is left alone.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/apply/names/name_decision.h"
#include "app/apply/names/name_look_error.h"
#include "desktop/hash/fingerprint.h"
#include "desktop/journal/journal_names.h"
#include "desktop/safety/authorized_folder.h"
#include "desktop/trash/trash.h"
#include "platform/dir_fs.h"

namespace brisvale::app {

// The photo at its old name, compared with what it should be.
struct PhotoLook {
  PhotoSeen seen = PhotoSeen::Unreadable;
  std::optional<platform::EntryStat> entry;  // what is there, when it could be looked at
  std::optional<desktop::FileFingerprint> fingerprint;  // Reviewed: the file as it was hashed
};

PhotoLook look_at_photo(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative,
                        const desktop::FileFingerprint& expected);

// Where a name lies: the folder that holds it, its name there, and for a disk Trash name the
// folder of its ".trashinfo" record.
struct NamePlace {
  desktop::AuthorizedFolder folder;
  std::string entry;
  std::optional<std::filesystem::path> record_folder;
  std::string shown;  // the name as a person reads it
};

// Whether the reviewed photo is seen in its place (its old name, or where a later change put it):
// an empty file under one of its change's names is not the photo then.
enum class PhotoInPlace : uint8_t { No, Yes };

// A photo found as it was reviewed is in its place.
PhotoInPlace in_place_when(PhotoSeen seen);

// What tells that an empty file under a name is the one its change reserved there (see
// EmptyFileFacts): the identity recorded when it was made (its inode and last-write time), or for
// a Trash name (a random one of the change's own) its being empty, whatever identity was recorded,
// or its last-write time just after the change recorded the name, the last two unless the photo is
// empty as well and not seen in its place. It is built whole from the facts it rests on, so none
// can be left out.
class EmptyFileProof {
 public:
  // Proves no empty file the change's: a name nothing of the change's records.
  EmptyFileProof() = default;

  // The proof for the recorded name `name` of a change whose reviewed photo has `photo_size`
  // bytes (a size that cannot be read is taken for empty).
  EmptyFileProof(const desktop::ChangeName& name, uint64_t photo_size, PhotoInPlace photo);

  // Whether `entry` is an empty file that this proof shows the change's own.
  bool holds_for(const platform::EntryStat& entry) const;

 private:
  std::optional<desktop::PlaceholderIdentity> identity_;
  bool drawn_name_ = false;
  bool photo_empty_ = false;
  bool photo_in_place_ = false;
  std::optional<int64_t> reserve_began_ns_;
};

// Whether an empty file lies at `relative` beneath `folder` that the proof shows the change's own.
bool holds_own_reserve(const desktop::AuthorizedFolder& folder, const std::filesystem::path& relative,
                       const EmptyFileProof& proof);

// Where the names of changes of the folder `root` lie: each Trash folder is resolved at most once
// (the disk Trash's is looked up on the drive), however many names a look goes through.
class NamePlaces {
 public:
  NamePlaces(const desktop::AuthorizedFolder& root, const desktop::TrashFolders& trash) : root_(root), trash_(trash) {}

  // The place of a recorded name of the change's; a look that cannot be made says why.
  std::expected<NamePlace, NameLookError> of(const desktop::ChangeName& name);

  // The place of a Trash name (a receipt's, or one planned for a move).
  std::expected<NamePlace, NameLookError> of_trash_name(const desktop::PlannedTrashName& name);

 private:
  using Resolved = desktop::TrashResult<std::optional<desktop::PlannedTrashFolder>>;
  const desktop::AuthorizedFolder& root_;
  const desktop::TrashFolders& trash_;
  std::array<std::optional<Resolved>, 3> resolved_;  // by provider
};

struct NameFound {
  NameSeen seen = NameSeen::Unreadable;
  RecordSeen record = RecordSeen::NotKept;
  // Reviewed: the file found there, as a receipt records it.
  std::optional<desktop::FileFingerprint> fingerprint;
  // What could not be looked at, for a park reason.
  std::string problem;
};

// `expected` is what a file there would match if it is the photo; none where that does not matter.
NameFound look_at_name(const NamePlace& place, const PhotoLook& photo, const desktop::FileFingerprint* expected,
                       const EmptyFileProof& proof);

// A name whose place could not be had: nothing under it can be looked at.
NameFound unreadable_name(std::string problem);

// Removes the ".trashinfo" record of a disk Trash name (nothing to do for any other name); none
// once no record is kept for it, else why one is.
std::optional<std::string> remove_name_record(const NamePlace& place);

// Takes the step; none when it is done, else what stayed and why, for a park reason. The photo is
// the file at `photo_relative` beneath `photo_folder`.
std::optional<std::string> take_name_step(NameStep step, const NamePlace& place,
                                          const desktop::AuthorizedFolder& photo_folder,
                                          const std::filesystem::path& photo_relative, const EmptyFileProof& proof);

}  // namespace brisvale::app
