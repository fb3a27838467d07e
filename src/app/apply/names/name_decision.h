// What to do about one name a change made, and about the change, from what a look at the disk
// found: the photo under its old name, what lies under the new name (a Trash name or a
// destination), the Trash record of that name, and whether the file there matches the review.
// Reconciliation, undo and the sweeps of leftovers all decide through these two functions, so
// every state a stop, a refused call or a failed look can leave has one answer, written once.
//
// Pure: nothing here reads the disk or the journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brisvale::app {

// A move into a Trash keeps the photo in place when it is found under both names (the Trash name
// goes); a move into a destination, and the move back of an undo, is finished then (the old name
// goes).
enum class ChangeKind : uint8_t { IntoTrash, Move };

// Open: a change in flight or parked, whose photo's fate is being decided (reconciliation, an
// undo). Settled: a change released or applied, whose leftovers a sweep looks at; its photo is
// not looked at.
enum class Standing : uint8_t { Open, Settled };

// The photo at its old name: the reviewed file, another file (edited), nothing, or a look that
// failed.
enum class PhotoSeen : uint8_t { Reviewed, Changed, Missing, Unreadable, NotLooked };

// What lies under the name: nothing; the very file under the old name (two names of one file);
// a file that matches the review; the empty file that the change reserved there; an empty file
// that nothing proves the change's (it may be the person's own); anything else; or a look that
// failed.
enum class NameSeen : uint8_t { Missing, SameFile, Reviewed, Placeholder, EmptyFile, Other, Unreadable };

// The ".trashinfo" record of a disk Trash name: none is kept in that Trash, or it is absent,
// present, or could not be looked at.
enum class RecordSeen : uint8_t { NotKept, Absent, Present, Unreadable };

// How the name is tied to the change: recorded in its journal entry, or only found on the disk (a
// change written by the previous build recorded none), where a Trash record naming the photo's
// path, or a second name of the photo's file in a Trash folder, is all that points to it. A name
// found so that holds another file beside the photo in place is not the change's: it is left, and
// says nothing of the change.
enum class Bound : uint8_t { Recorded, FoundOnDisk };

struct NameLook {
  ChangeKind kind = ChangeKind::IntoTrash;
  Standing standing = Standing::Open;
  PhotoSeen photo = PhotoSeen::Reviewed;
  NameSeen name = NameSeen::Missing;
  RecordSeen record = RecordSeen::NotKept;
  // Another applied change's receipt holds the file under this name.
  bool held_elsewhere = false;
  Bound bound = Bound::Recorded;
  bool operator==(const NameLook&) const = default;
};

// The one step a name needs. Removing a Trash name, or the empty file under it, takes its record
// first: a record must not list a photo in place, nor an empty file, as deleted.
enum class NameStep : uint8_t {
  None,
  RemoveOldName,      // the old name goes, while both names hold the reviewed photo
  RemoveNewName,      // this name goes, while both names hold the reviewed photo
  RemovePlaceholder,  // the empty file the change reserved goes, while it is still that file
  RemoveRecord,       // the record goes: no file the change put there is under its name
};

// What the name says once its step is done: the photo lies under it alone (the change is
// complete with it), nothing of the change's is left under it, or it is left as found.
enum class NameVerdict : uint8_t { Applied, NotHere, Unclear };

struct NameAction {
  NameStep step = NameStep::None;
  NameVerdict verdict = NameVerdict::Unclear;
  bool operator==(const NameAction&) const = default;
};

NameAction settle_name(const NameLook& look);

// What is known of an empty file found under a name of the change's, to tell the empty file the
// change made there to reserve the name (NameSeen::Placeholder) from one that may be anyone's
// (NameSeen::EmptyFile).
struct EmptyFileFacts {
  // A Trash name: drawn at random by the change, so no one else chooses it.
  bool drawn_name = false;
  // The reviewed photo is empty itself: under its Trash name it looks just like a reserve.
  bool photo_empty = false;
  // Its inode and last-write time are the ones the change recorded when it made it.
  bool identity_matches = false;
  // The reviewed photo is seen in its place: the file under the name is not the photo then.
  bool photo_in_place = false;
  // It was last written within seconds of the time the change recorded the name, right before it
  // reserved it: a stop before its identity was written leaves only this.
  bool written_when_reserved = false;
};

bool reserved_by_the_change(const EmptyFileFacts& facts);

// What becomes of an open change once each of its names had its step: complete with the one name
// that holds the photo, released (the photo is untouched in its place), searched for in the Trash
// folders (a move into a Trash whose photo is under none of its names), or parked.
enum class ChangeVerdict : uint8_t { Complete, Release, Search, Park };

struct ChangeSettlement {
  ChangeVerdict verdict = ChangeVerdict::Park;
  std::optional<size_t> completing;  // Complete: the name the photo lies under
  bool operator==(const ChangeSettlement&) const = default;
};

// How many names the photo's file has: one, several, or unknown (a filesystem that does not say).
enum class Links : uint8_t { One, Several, Unknown };

// `unlooked` is set when a place where the change may have left a name could not be looked
// through; it matters only while the photo has another name.
ChangeSettlement settle_change(ChangeKind kind, PhotoSeen photo, std::span<const NameAction> names, bool unlooked,
                               Links links);

}  // namespace brisvale::app
