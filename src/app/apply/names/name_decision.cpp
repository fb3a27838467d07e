#include "app/apply/names/name_decision.h"

namespace brisvale::app {
namespace {

bool in_place(PhotoSeen photo) { return photo == PhotoSeen::Reviewed || photo == PhotoSeen::Changed; }

// The record goes with what else this look leaves, when the photo is in its place and the name
// holds nothing or the photo itself: no record may say that a photo in place was deleted. Under a
// name that holds another file (a copy of the photo, an edited one, an empty file that nothing
// proves the change's), the record is that Trash entry's, and it stays with it.
NameAction leaving(const NameLook& look, NameVerdict verdict) {
  const bool names_the_photo = look.name == NameSeen::Missing || look.name == NameSeen::SameFile;
  const bool record_goes = look.record == RecordSeen::Present && in_place(look.photo) && names_the_photo;
  return NameAction{record_goes ? NameStep::RemoveRecord : NameStep::None, verdict};
}

// A change released or applied: only what it left behind is cleared. The file an applied change's
// receipt holds, a record beside it, and anything that is not the change's stay.
NameAction settle_leftover(const NameLook& look) {
  if (look.name == NameSeen::Unreadable || look.record == RecordSeen::Unreadable) {
    return NameAction{NameStep::None, NameVerdict::Unclear};
  }
  if (look.name == NameSeen::Placeholder) return NameAction{NameStep::RemovePlaceholder, NameVerdict::NotHere};
  if (look.name == NameSeen::Missing && look.record == RecordSeen::Present) {
    return NameAction{NameStep::RemoveRecord, NameVerdict::NotHere};
  }
  return NameAction{NameStep::None, NameVerdict::NotHere};
}

}  // namespace

NameAction settle_name(const NameLook& look) {
  if (look.held_elsewhere) return NameAction{NameStep::None, NameVerdict::NotHere};
  if (look.standing == Standing::Settled) return settle_leftover(look);
  // Whether the photo is in its place decides everything else: a photo that may lie under its
  // Trash name alone keeps its record.
  if (look.photo == PhotoSeen::Unreadable || look.photo == PhotoSeen::NotLooked) {
    return NameAction{NameStep::None, NameVerdict::Unclear};
  }
  if (look.name == NameSeen::Unreadable || look.record == RecordSeen::Unreadable) {
    return leaving(look, NameVerdict::Unclear);
  }
  const bool another_file =
      look.name == NameSeen::Reviewed || look.name == NameSeen::EmptyFile || look.name == NameSeen::Other;
  if (look.bound == Bound::FoundOnDisk && in_place(look.photo) && another_file) {
    // Another change's Trash entry, or the person's: it keeps its record, and this change is
    // decided without it.
    return NameAction{NameStep::None, NameVerdict::NotHere};
  }
  switch (look.name) {
    case NameSeen::SameFile:
      if (look.photo != PhotoSeen::Reviewed) return leaving(look, NameVerdict::Unclear);
      return look.kind == ChangeKind::IntoTrash ? NameAction{NameStep::RemoveNewName, NameVerdict::NotHere}
                                                : NameAction{NameStep::RemoveOldName, NameVerdict::Applied};
    case NameSeen::Reviewed:
      // Under the new name alone it is the change's moved photo; beside a photo still in place it
      // is a copy that the change cannot vouch for.
      if (look.photo == PhotoSeen::Missing) return NameAction{NameStep::None, NameVerdict::Applied};
      return leaving(look, NameVerdict::Unclear);
    case NameSeen::Placeholder:
      return NameAction{NameStep::RemovePlaceholder, NameVerdict::NotHere};
    case NameSeen::Missing:
      return leaving(look, NameVerdict::NotHere);
    case NameSeen::EmptyFile:
      // Not the photo, and not provably the change's: it stays, and says nothing of the photo.
      if (look.photo == PhotoSeen::Missing) return NameAction{NameStep::None, NameVerdict::Unclear};
      return leaving(look, NameVerdict::NotHere);
    case NameSeen::Other:
      // With the photo gone from its place, this may be the photo, changed after its move; beside
      // the photo in place it is a file the change cannot vouch for.
      return leaving(look, NameVerdict::Unclear);
    case NameSeen::Unreadable:
      break;
  }
  return NameAction{NameStep::None, NameVerdict::Unclear};
}

bool reserved_by_the_change(const EmptyFileFacts& facts) {
  // A random name of the change's own proves it alone, also where the recorded identity no longer
  // matches: a drive mounted again, or a FUSE drive that numbers its files anew. An empty photo
  // looks just like a reserve there, until it is seen in its place. So does an empty photo written
  // just before its change, under any name: a time of writing proves only what is not the photo.
  const bool not_the_photo = !facts.photo_empty || facts.photo_in_place;
  return facts.identity_matches || ((facts.drawn_name || facts.written_when_reserved) && not_the_photo);
}

ChangeSettlement settle_change(ChangeKind kind, PhotoSeen photo, std::span<const NameAction> names, bool unlooked,
                               Links links) {
  std::optional<size_t> applied;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].verdict == NameVerdict::Unclear) return ChangeSettlement{ChangeVerdict::Park, std::nullopt};
    if (names[i].verdict != NameVerdict::Applied) continue;
    // Under two names of the change at once, neither can be chosen.
    if (applied) return ChangeSettlement{ChangeVerdict::Park, std::nullopt};
    applied = i;
  }
  if (applied) return ChangeSettlement{ChangeVerdict::Complete, applied};
  switch (photo) {
    case PhotoSeen::Reviewed:
      // A place that could not be looked through may hold a second name of the photo.
      if (unlooked && links != Links::One) return ChangeSettlement{ChangeVerdict::Park, std::nullopt};
      return ChangeSettlement{ChangeVerdict::Release, std::nullopt};
    case PhotoSeen::Missing:
      if (kind == ChangeKind::IntoTrash) return ChangeSettlement{ChangeVerdict::Search, std::nullopt};
      break;
    case PhotoSeen::Changed:
    case PhotoSeen::Unreadable:
    case PhotoSeen::NotLooked:
      break;
  }
  return ChangeSettlement{ChangeVerdict::Park, std::nullopt};
}

}  // namespace brisvale::app
