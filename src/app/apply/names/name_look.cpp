/*
 * Finds where a change's recorded name lies, tells what is under it now, and carries out the
 * removal decided from that. A name goes through NamePlaces to become a NamePlace, which
 * look_at_name reads together with an earlier look at the photo and an EmptyFileProof. The step
 * chosen from those answers comes back to take_name_step, which hands the proof or both names to
 * the removing call again instead of relying on the first look. Failures travel as text for the
 * person to read.
 */
#include "app/apply/names/name_look.h"

#include <fcntl.h>

#include "app/apply/names/file_probe.h"
#include "desktop/safety/relative_path.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) { return platform::utf8_lossy(path.native()); }

// A folder, link or device never counts, whatever size it reports.
bool is_empty_file(const platform::EntryStat& entry) {
  return entry.type == platform::EntryType::Regular && entry.size == 0;
}

// The entry the identity was recorded of, as the platform compares it: by inode and last-write
// time.
platform::EntryStat reserved_entry(const desktop::PlaceholderIdentity& identity) {
  // Only the two fields the identity keeps are filled in; the rest stay at their defaults, so this
  // entry is fit for same_reservation and not for a full comparison.
  platform::EntryStat entry;
  entry.inode = identity.inode;
  entry.modified = platform::UnixTime{identity.modified_seconds, identity.modified_nanoseconds};
  return entry;
}

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// How long after the change recorded a name the empty file that reserves it can have been written:
// the two are a journal commit and a few calls apart, well under a second even on a busy disk, so
// 5 s leaves room and is still too short for a file a person makes by hand under a name just found
// free. FAT keeps last-write times in steps of 2 s, rounded down, so such a file can read up to
// 2 s before the record; exFAT's steps of 10 ms fit inside that.
constexpr int64_t kReserveWrittenWithinNs = 5 * kNanosecondsPerSecond;
constexpr int64_t kCoarseClockNs = 2 * kNanosecondsPerSecond;

bool written_when_reserved(const platform::EntryStat& entry, std::optional<int64_t> began_ns) {
  // Without a recorded start there is no window to test, so the time proves nothing.
  if (!began_ns) return false;
  const int64_t written = entry.modified.seconds * kNanosecondsPerSecond + entry.modified.nanoseconds;
  // Both ends are included: for a name recorded at 101 s, a last-write time from 99 s to 106 s
  // passes. A FAT file written at 101.5 s reads 100 s and is still accepted.
  return written >= *began_ns - kCoarseClockNs && written <= *began_ns + kReserveWrittenWithinNs;
}

// Removes the empty file under the name while the proof still holds for what is there.
platform::OsResult<bool> remove_reserved(const NamePlace& place, const EmptyFileProof& proof) {
  return platform::remove_if_empty(place.folder.dir->get(), place.entry,
                                   [&proof](const platform::EntryStat& entry) { return proof.holds_for(entry); });
}

RecordSeen look_at_record(const NamePlace& place, std::string& problem) {
  // NotKept means that this kind of name has no record at all, which is a different answer from
  // Absent, where a record could exist and does not.
  if (!place.record_folder) return RecordSeen::NotKept;
  auto info = platform::open_path(*place.record_folder, O_RDONLY | O_DIRECTORY);
  // Any failure to open the record folder, even its absence, is reported as Unreadable, because
  // Absent is claimed only after looking inside the folder.
  if (!info) {
    problem = shown(*place.record_folder) + ": " + info.error().display();
    return RecordSeen::Unreadable;
  }
  // The record is named after the entry with the suffix appended, so "a.jpg" has
  // "a.jpg.trashinfo". Whatever lies under that name counts as present; its contents are not read.
  auto record = platform::stat_beneath(info->get(), place.entry + ".trashinfo");
  if (record) return RecordSeen::Present;
  if (record.error().kind() == platform::OsErrorKind::NotFound) return RecordSeen::Absent;
  problem = shown(*place.record_folder / (place.entry + ".trashinfo")) + ": " + record.error().display();
  return RecordSeen::Unreadable;
}

std::string still_two_names(const std::string& first, const std::string& second, const std::string& why) {
  return "the file still has two names, " + first + " and " + second + ": " + why;
}

}  // namespace

std::optional<std::string> remove_name_record(const NamePlace& place) {
  if (!place.record_folder) return std::nullopt;
  auto removed = desktop::remove_trash_record(*place.record_folder, place.entry);
  if (!removed) return "its Trash record could not be removed: " + removed.error().text;
  return std::nullopt;
}

// Copies the facts out of the name, so the proof does not depend on the name living on. Only a
// Trash name counts as drawn, and a photo size of 0 marks the photo itself as empty, which makes
// an empty file ambiguous.
EmptyFileProof::EmptyFileProof(const desktop::ChangeName& name, uint64_t photo_size, PhotoInPlace photo)
    : identity_(name.placeholder),
      drawn_name_(name.kind == desktop::ChangeNameKind::TrashName),
      photo_empty_(photo_size == 0),
      photo_in_place_(photo == PhotoInPlace::Yes),
      reserve_began_ns_(name.reserve_began_ns) {}

PhotoInPlace in_place_when(PhotoSeen seen) {
  return seen == PhotoSeen::Reviewed ? PhotoInPlace::Yes : PhotoInPlace::No;
}

// Emptiness is required before any other fact is weighed, so a file that has gained content is
// refused even if its inode matches. A missing identity counts as no match, leaving the other
// facts to decide.
bool EmptyFileProof::holds_for(const platform::EntryStat& entry) const {
  if (!is_empty_file(entry)) return false;
  const bool matches = identity_ && platform::same_reservation(entry, reserved_entry(*identity_));
  return reserved_by_the_change(EmptyFileFacts{drawn_name_, photo_empty_, matches, photo_in_place_,
                                               written_when_reserved(entry, reserve_began_ns_)});
}

bool holds_own_reserve(const desktop::AuthorizedFolder& folder, const fs::path& relative, const EmptyFileProof& proof) {
  // An entry that cannot be looked at is not proven, so every failure here answers false.
  auto entry = platform::stat_beneath(folder.dir->get(), relative.native());
  return entry && proof.holds_for(*entry);
}

// The cheap look comes first and its entry is kept even when the fingerprint cannot be had, since
// look_at_name needs it to recognise a second name of the same file.
PhotoLook look_at_photo(const desktop::AuthorizedFolder& folder, const fs::path& relative,
                        const desktop::FileFingerprint& expected) {
  PhotoLook look;
  auto entry = platform::stat_beneath(folder.dir->get(), relative.native());
  if (!entry) {
    look.seen = entry.error().kind() == platform::OsErrorKind::NotFound ? PhotoSeen::Missing : PhotoSeen::Unreadable;
    return look;
  }
  look.entry = *entry;
  const FileProbe probe = probe_file_fingerprint(folder, relative);
  if (const auto* present = std::get_if<ProbePresent>(&probe)) {
    look.seen = desktop::fingerprints_match(present->fingerprint, expected) ? PhotoSeen::Reviewed : PhotoSeen::Changed;
    if (look.seen == PhotoSeen::Reviewed) look.fingerprint = present->fingerprint;
  } else if (std::holds_alternative<ProbeMissing>(probe)) {
    // The file went away between the two looks; `entry` still holds what the first one saw.
    look.seen = PhotoSeen::Missing;
  } else {
    // Something that is not a regular file, or that changed while it was read, cannot be told.
    look.seen = PhotoSeen::Unreadable;
  }
  return look;
}

std::expected<NamePlace, NameLookError> NamePlaces::of_trash_name(const desktop::PlannedTrashName& name) {
  // The outer optional tells whether this provider was looked up yet. A failure is stored as well,
  // so later names get the same answer without another lookup.
  std::optional<Resolved>& resolved = resolved_.at(static_cast<size_t>(name.provider));
  if (!resolved) resolved = desktop::provider_trash_folder(trash_, root_, name.provider);
  if (!*resolved) {
    return std::unexpected(
        NameLookError{NameLookErrorKind::TrashUnavailable, desktop::display_trash_error(resolved->error())});
  }
  const std::optional<desktop::PlannedTrashFolder>& folder = **resolved;
  // A Trash folder may be found and still not be the one the name was recorded in, so the name is
  // checked against it before a place is given out.
  if (!folder || !desktop::holds_planned_name(*folder, name)) {
    const desktop::TrashError away{desktop::TrashErrorKind::TrashUnavailable,
                                   name.location + ": this Trash folder is not available now"};
    return std::unexpected(NameLookError{NameLookErrorKind::TrashUnavailable, desktop::display_trash_error(away)});
  }
  return NamePlace{folder->files, name.token, folder->record_folder, name.location};
}

std::expected<NamePlace, NameLookError> NamePlaces::of(const desktop::ChangeName& name) {
  if (name.kind == desktop::ChangeNameKind::TrashName) {
    const auto provider = desktop::match_trash_provider(name.place);
    if (!provider) {
      return std::unexpected(
          NameLookError{NameLookErrorKind::UnknownTrash, name.location + ": not a Trash this build knows"});
    }
    return of_trash_name(desktop::PlannedTrashName{*provider, name.location, name.name});
  }
  // A destination folder that is not there holds no name; its look answers so.
  auto destination = desktop::open_subfolder(root_, name.place);
  // For a missing folder the place is built from the root, such as "Keep/a.jpg", so the later look
  // finds nothing and says Missing instead of failing. Any other error must not pass for an empty
  // name.
  if (!destination) {
    if (destination.error().is_io_kind(platform::OsErrorKind::NotFound)) {
      return NamePlace{root_, name.place + "/" + name.name, std::nullopt, name.location};
    }
    return std::unexpected(NameLookError{NameLookErrorKind::FolderUnreadable,
                                         name.location + ": " + desktop::display_fs_safety_error(destination.error())});
  }
  return NamePlace{std::move(*destination), name.name, std::nullopt, name.location};
}

// The defaults already say Unreadable and NotKept, so only the reason is added.
NameFound unreadable_name(std::string problem) {
  NameFound found;
  found.problem = std::move(problem);
  return found;
}

// The order of the tests matters: same file, then the change's own empty file, then content. The
// record is looked at first and its answer stands whatever the name holds.
NameFound look_at_name(const NamePlace& place, const PhotoLook& photo, const desktop::FileFingerprint* expected,
                       const EmptyFileProof& proof) {
  NameFound found;
  found.record = look_at_record(place, found.problem);
  auto entry = platform::stat_beneath(place.folder.dir->get(), place.entry);
  if (!entry) {
    if (entry.error().kind() == platform::OsErrorKind::NotFound) {
      found.seen = NameSeen::Missing;
    } else {
      found.problem = place.shown + ": " + entry.error().display();
    }
    return found;
  }
  // This comes before the proof because an empty photo's second name is also an empty file, and
  // must not be taken for a placeholder.
  if (photo.entry && photo.entry->type == platform::EntryType::Regular && entry->same_entry(*photo.entry)) {
    found.seen = NameSeen::SameFile;
    return found;
  }
  if (proof.holds_for(*entry)) {
    found.seen = NameSeen::Placeholder;
    return found;
  }
  found.seen = is_empty_file(*entry) ? NameSeen::EmptyFile : NameSeen::Other;
  // Hashing reads the whole file, so a different size settles it first: with 4000 bytes expected,
  // a file of 4001 stays Other unread. An empty file is still hashed when the expected size is 0.
  if (!expected || entry->type != platform::EntryType::Regular || entry->size != expected->size) return found;
  auto hashed = desktop::hash_file_stable(place.folder, place.entry);
  if (!hashed) {
    found.seen = NameSeen::Unreadable;
    found.problem = place.shown + ": " + desktop::display_fs_safety_error(hashed.error());
  } else if (desktop::fingerprints_match(*hashed, *expected)) {
    found.seen = NameSeen::Reviewed;
    found.fingerprint = std::move(*hashed);
  }
  return found;
}

std::optional<std::string> take_name_step(NameStep step, const NamePlace& place,
                                          const desktop::AuthorizedFolder& photo_folder, const fs::path& photo_relative,
                                          const EmptyFileProof& proof) {
  const std::string photo_shown = shown(photo_relative);
  switch (step) {
    case NameStep::None:
      return std::nullopt;
    case NameStep::RemoveRecord:
      return remove_name_record(place);
    case NameStep::RemoveOldName: {
      // This case and RemoveNewName pass the same two names in opposite order, and that order
      // alone decides which one goes. The Trash record is left, as the file stays under the name
      // it describes.
      auto removed = desktop::remove_second_name(place.folder, place.entry, photo_folder, photo_relative);
      if (!removed) return still_two_names(photo_shown, place.shown, desktop::display_fs_safety_error(removed.error()));
      if (!*removed) return still_two_names(photo_shown, place.shown, "they no longer hold the same file");
      return std::nullopt;
    }
    case NameStep::RemoveNewName: {
      // The record goes first, and a failure there returns before either name is touched, so the
      // file keeps both names and the reason is reported.
      if (auto kept = remove_name_record(place)) return still_two_names(photo_shown, place.shown, *kept);
      auto removed = desktop::remove_second_name(photo_folder, photo_relative, place.folder, place.entry);
      if (!removed) return still_two_names(photo_shown, place.shown, desktop::display_fs_safety_error(removed.error()));
      if (!*removed) return still_two_names(photo_shown, place.shown, "they no longer hold the same file");
      return std::nullopt;
    }
    case NameStep::RemovePlaceholder: {
      const std::string left = "an empty file that reserved a name for the photo could not be removed, " + place.shown;
      if (auto kept = remove_name_record(place)) return left + ": " + *kept;
      // The proof is tested again on the entry found at removal, not on the one look_at_name saw.
      auto removed = remove_reserved(place, proof);
      if (!removed) return left + ": " + removed.error().display();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace brisvale::app
