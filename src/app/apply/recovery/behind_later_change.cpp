#include "app/apply/recovery/behind_later_change.h"

#include <optional>
#include <string>
#include <vector>

#include "app/apply/names/change_names.h"
#include "app/apply/names/name_drive.h"
#include "app/apply/names/name_look.h"
#include "platform/utf8.h"

namespace brisvale::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNothingLeft =
    "a later change of this photo has applied, and nothing this change made is left";

// The later change's photo where its receipt puts it: the place, and what is there (no fingerprint:
// only its being the same file as another name is asked).
struct LaterPhoto {
  std::optional<NamePlace> place;
  PhotoLook look;
  std::string shown;
};

LaterPhoto look_at_later_photo(NamePlaces& places, const desktop::OperationOutcome& later) {
  LaterPhoto photo;
  photo.look.seen = PhotoSeen::NotLooked;
  const std::optional<desktop::ChangeName> name = receipt_change_name(later);
  if (!name) return photo;
  photo.shown = name->location;
  auto place = places.of(*name);
  if (!place) return photo;
  auto entry = platform::stat_beneath(place->folder.dir->get(), place->entry);
  if (entry && entry->type == platform::EntryType::Regular) photo.look.entry = *entry;
  photo.place = std::move(*place);
  return photo;
}

// The step a name of this change needs, by what lies under it; none with a reason when it holds
// something this change cannot vouch for.
struct NameStepOrLeft {
  NameStep step = NameStep::None;
  std::optional<std::string> left;
};

NameStepOrLeft step_for(const NameFound& found, const desktop::ChangeName& name, const LaterPhoto& later) {
  if (found.seen == NameSeen::Unreadable || found.record == RecordSeen::Unreadable) {
    return {NameStep::None, found.problem.empty() ? name.location + " cannot be looked at" : found.problem};
  }
  switch (found.seen) {
    case NameSeen::SameFile:
      return {NameStep::RemoveNewName, std::nullopt};
    case NameSeen::Placeholder:
      return {NameStep::RemovePlaceholder, std::nullopt};
    case NameSeen::Missing:
      return {found.record == RecordSeen::Present ? NameStep::RemoveRecord : NameStep::None, std::nullopt};
    case NameSeen::Reviewed:
    case NameSeen::EmptyFile:
    case NameSeen::Other:
    case NameSeen::Unreadable:
      break;
  }
  const std::string where = later.look.entry ? "the photo, which a later change put at " + later.shown
                                             : "the photo, which a later change moved to " + later.shown;
  return {NameStep::None, name.location + " holds a file that is not " + where +
                              "; it was left as it is. Move that file away, then Reconcile again"};
}

}  // namespace

Reconciliation settle_behind_later_change(const desktop::AuthorizedFolder& folder, const desktop::TrashFolders& trash,
                                          const desktop::OperationIntent& intent,
                                          std::span<const desktop::ChangeName> recorded,
                                          const desktop::OperationOutcome& later, const HeldElsewhere& held) {
  NamePlaces places(folder, trash);
  const LaterPhoto photo = look_at_later_photo(places, later);
  Reconciliation result{Release{std::string(kNothingLeft)}, {}};
  std::vector<std::string> left;
  for (const desktop::ChangeName& name : recorded) {
    // The later change's own name, or another applied change's Trash file: never this change's
    // to touch, and nothing of this change's is left under it.
    if (held_by_receipt(later, name) ||
        (name.kind == desktop::ChangeNameKind::TrashName && held(name.location))) {
      result.settled_names.push_back(name);
      continue;
    }
    auto place = places.of(name);
    if (!place) {
      left.push_back(display_name_look_error(place.error()));
      continue;
    }
    // The photo is seen under the later change's name: an empty file under this change's random
    // Trash name is not the photo then, whatever its size.
    const EmptyFileProof proof(name, intent.file.size, photo.look.entry ? PhotoInPlace::Yes : PhotoInPlace::No);
    const NameFound found = look_at_name(*place, photo.look, nullptr, proof);
    NameStepOrLeft step = step_for(found, name, photo);
    if (!step.left && step.step != NameStep::None) {
      // A second name goes only while it holds the very file the later change's name holds.
      step.left = step.step == NameStep::RemoveNewName
                      ? take_name_step(step.step, *place, photo.place->folder, photo.place->entry, proof)
                      : take_name_step(step.step, *place, folder, intent.file.relative, proof);
    }
    if (step.left) {
      left.push_back(*step.left);
      continue;
    }
    // Nothing found says nothing is left only on the change's own drive: the later change's
    // photo seen there proves it. Without it, another card may be at the folder's place.
    if (step.step == NameStep::None && !photo.look.entry &&
        waits_for_its_drive(NameStep::None, folder, name, intent, later)) {
      left.push_back("the photo is not at " + photo.shown + ", where a later change put it, so nothing seen at " +
                     name.location + " is taken as this change's. Put the photo back there, or bring back the "
                     "drive it is on, then Reconcile again");
      continue;
    }
    result.settled_names.push_back(name);
  }
  if (!left.empty()) {
    std::string reason = "a later change of this photo has applied";
    for (const std::string& part : left) reason += "; " + part;
    result.decision = Park{std::move(reason)};
  }
  return result;
}

}  // namespace brisvale::app
