#include "app/apply/names/name_decision.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace brisvale::app {
namespace {

using enum NameSeen;
using P = PhotoSeen;
using R = RecordSeen;
using S = NameStep;
using V = NameVerdict;
using C = ChangeVerdict;

// One state a change can be found in, what the look sees of it, and the one answer it must get.
struct Row {
  const char* state;
  NameLook look;
  NameAction action;
  C change;
};

NameLook open(ChangeKind kind, PhotoSeen photo, NameSeen name, RecordSeen record = R::NotKept) {
  return NameLook{kind, Standing::Open, photo, name, record, false};
}
NameLook trash(PhotoSeen photo, NameSeen name, RecordSeen record) {
  return open(ChangeKind::IntoTrash, photo, name, record);
}
// A name that a change which recorded none is tied to by the disk alone.
NameLook found_on_disk(PhotoSeen photo, NameSeen name, RecordSeen record) {
  NameLook look = trash(photo, name, record);
  look.bound = Bound::FoundOnDisk;
  return look;
}
NameLook move(PhotoSeen photo, NameSeen name) { return open(ChangeKind::Move, photo, name); }
NameLook leftover(ChangeKind kind, NameSeen name, RecordSeen record) {
  return NameLook{kind, Standing::Settled, P::NotLooked, name, record, false};
}

// Every state a delete and a move can be left in, in each form a drive allows: the rename
// (renameat2 RENAME_NOREPLACE), the link (link, then unlink the old name) and the placeholder
// (an empty file reserves the new name, then the rename over it), after a stop between any two of
// their steps, a refused unlink and a look that fails; then what the sweeps of settled changes and
// an undo find. The names are written before any step, so a stop before them leaves no name.
const Row kRows[] = {
    // A delete: names, then the ".trashinfo" record, then the move, then the completion.
    {"delete, stop after the names", trash(P::Reviewed, Missing, R::Absent), {S::None, V::NotHere}, C::Release},
    {"delete, stop after the record, or the link form's link refused and its record left",
     trash(P::Reviewed, Missing, R::Present), {S::RemoveRecord, V::NotHere}, C::Release},
    {"delete, stop after the rename, or after the placeholder form's rename over the reserve",
     trash(P::Missing, Reviewed, R::Present), {S::None, V::Applied}, C::Complete},
    {"delete into a Trash without records, moved", trash(P::Missing, Reviewed, R::NotKept),
     {S::None, V::Applied}, C::Complete},
    {"delete, moved, its record lost", trash(P::Missing, Reviewed, R::Absent), {S::None, V::Applied}, C::Complete},
    {"delete, link form, stop between the link and the unlink, or the unlink and the take-back refused",
     trash(P::Reviewed, SameFile, R::Present), {S::RemoveNewName, V::NotHere}, C::Release},
    {"delete, link form, the link made in a Trash without records", trash(P::Reviewed, SameFile, R::NotKept),
     {S::RemoveNewName, V::NotHere}, C::Release},
    {"delete, link form, the old name does not answer after a refused unlink",
     trash(P::Unreadable, Reviewed, R::Present), {S::None, V::Unclear}, C::Park},
    {"delete, placeholder form, stop after the reserve", trash(P::Reviewed, Placeholder, R::Present),
     {S::RemovePlaceholder, V::NotHere}, C::Release},
    {"delete, placeholder form, the rename and the removal refused", trash(P::Reviewed, Placeholder, R::Absent),
     {S::RemovePlaceholder, V::NotHere}, C::Release},
    {"delete, the Trash name does not answer", trash(P::Reviewed, Unreadable, R::Present),
     {S::None, V::Unclear}, C::Park},
    {"delete, the record does not answer", trash(P::Reviewed, Missing, R::Unreadable), {S::None, V::Unclear}, C::Park},
    {"delete, the photo does not answer", trash(P::Unreadable, Missing, R::Present), {S::None, V::Unclear}, C::Park},
    {"delete, the photo edited in place", trash(P::Changed, Missing, R::Present),
     {S::RemoveRecord, V::NotHere}, C::Park},
    {"delete, the photo edited under both names", trash(P::Changed, SameFile, R::Present),
     {S::RemoveRecord, V::Unclear}, C::Park},
    {"delete, a copy in place and in Trash", trash(P::Reviewed, Reviewed, R::Present), {S::None, V::Unclear}, C::Park},
    {"delete, the photo gone and not under its Trash name", trash(P::Missing, Missing, R::Absent),
     {S::None, V::NotHere}, C::Search},
    {"delete, the photo gone, another file under its Trash name", trash(P::Missing, Other, R::Present),
     {S::None, V::Unclear}, C::Park},
    {"delete, an empty file under the Trash name that is not its own", trash(P::Reviewed, EmptyFile, R::Present),
     {S::None, V::NotHere}, C::Release},
    {"delete, another file under the Trash name, a Trash entry of its own", trash(P::Reviewed, Other, R::Present),
     {S::None, V::Unclear}, C::Park},

    // A delete that recorded no names (the previous build's): a Trash record naming the photo's
    // path, or a second name of the photo's file in a Trash folder, is what ties a name to it.
    {"no names recorded, an older Trash entry of the photo's path", found_on_disk(P::Reviewed, Other, R::Present),
     {S::None, V::NotHere}, C::Release},
    {"no names recorded, a copy of the photo in an older Trash entry", found_on_disk(P::Reviewed, Reviewed, R::Present),
     {S::None, V::NotHere}, C::Release},
    {"no names recorded, an empty older Trash entry", found_on_disk(P::Reviewed, EmptyFile, R::Present),
     {S::None, V::NotHere}, C::Release},
    {"no names recorded, the photo edited beside an older Trash entry", found_on_disk(P::Changed, Other, R::Present),
     {S::None, V::NotHere}, C::Park},
    {"no names recorded, a second name in a Trash folder without records",
     found_on_disk(P::Reviewed, SameFile, R::NotKept), {S::RemoveNewName, V::NotHere}, C::Release},
    {"no names recorded, a second name that a record of the photo's path names",
     found_on_disk(P::Reviewed, SameFile, R::Present), {S::RemoveNewName, V::NotHere}, C::Release},
    {"no names recorded, a second name of the photo edited since", found_on_disk(P::Changed, SameFile, R::NotKept),
     {S::None, V::Unclear}, C::Park},
    {"no names recorded, the moved photo under a recorded Trash name", found_on_disk(P::Missing, Reviewed, R::Present),
     {S::None, V::Applied}, C::Complete},

    // A move into a subfolder: the destination's name, then the move, then the completion. An undo
    // is decided as a move, from where its change put the photo ("old") to its place ("new").
    {"move, stop after the names; an undo not begun", move(P::Reviewed, Missing), {S::None, V::NotHere}, C::Release},
    {"move, stop after the rename; an undo done before, its receipt unwritten", move(P::Missing, Reviewed),
     {S::None, V::Applied}, C::Complete},
    {"move, link form, stop between the link and the unlink; an undo left under two names", move(P::Reviewed, SameFile),
     {S::RemoveOldName, V::Applied}, C::Complete},
    {"move, link form, the old name does not answer", move(P::Unreadable, Reviewed), {S::None, V::Unclear}, C::Park},
    {"move, placeholder form, stop after the reserve", move(P::Reviewed, Placeholder),
     {S::RemovePlaceholder, V::NotHere}, C::Release},
    {"move, placeholder form, stop before its identity was written, or a person's own empty file at the target",
     move(P::Reviewed, EmptyFile), {S::None, V::NotHere}, C::Release},
    {"move, another file at the target; an undo finding another file in the original place", move(P::Reviewed, Other),
     {S::None, V::Unclear}, C::Park},
    {"move, a copy in both places", move(P::Reviewed, Reviewed), {S::None, V::Unclear}, C::Park},
    {"move, moved and edited at its destination", move(P::Missing, Other), {S::None, V::Unclear}, C::Park},
    {"move, in neither place", move(P::Missing, Missing), {S::None, V::NotHere}, C::Park},
    {"move, the destination does not answer", move(P::Reviewed, Unreadable), {S::None, V::Unclear}, C::Park},
    {"move, the photo edited in place", move(P::Changed, Missing), {S::None, V::NotHere}, C::Park},
};

// A sweep of a released or applied change: only what it left goes, never what its receipt holds.
// A settled change is not decided again, so a row gives the name's answer alone.
struct LeftoverRow {
  const char* state;
  NameLook look;
  NameAction action;
};

const LeftoverRow kLeftovers[] = {
    {"released delete, the record of a refused link, or an applied one's of an earlier failed try",
     leftover(ChangeKind::IntoTrash, Missing, R::Present), {S::RemoveRecord, V::NotHere}},
    {"released delete, its placeholder", leftover(ChangeKind::IntoTrash, Placeholder, R::Present),
     {S::RemovePlaceholder, V::NotHere}},
    {"applied delete, the photo and its record", leftover(ChangeKind::IntoTrash, Other, R::Present),
     {S::None, V::NotHere}},
    {"released move, its placeholder", leftover(ChangeKind::Move, Placeholder, R::NotKept),
     {S::RemovePlaceholder, V::NotHere}},
    {"released move, a person's own empty file", leftover(ChangeKind::Move, EmptyFile, R::NotKept),
     {S::None, V::NotHere}},
    {"nothing left", leftover(ChangeKind::IntoTrash, Missing, R::Absent), {S::None, V::NotHere}},
    {"the name does not answer", leftover(ChangeKind::IntoTrash, Unreadable, R::Present), {S::None, V::Unclear}},
    {"the record does not answer", leftover(ChangeKind::IntoTrash, Missing, R::Unreadable), {S::None, V::Unclear}},
};

// Each row of a table is a state of its own: two rows with one look would be one state given
// twice, where only one of its answers can be the function's.
template <typename Rows>
void expect_distinct_looks(const Rows& rows) {
  for (size_t i = 0; i < std::size(rows); ++i) {
    for (size_t j = i + 1; j < std::size(rows); ++j) {
      EXPECT_FALSE(rows[i].look == rows[j].look) << rows[i].state << " / " << rows[j].state;
    }
  }
}

TEST(NameDecisionTest, EveryRowIsAStateOfItsOwn) {
  expect_distinct_looks(kRows);
  expect_distinct_looks(kLeftovers);
}

// Where the photo's file has a name, and what else the change left, once the answer is carried out.
struct Disk {
  std::set<std::string> photo_names;
  bool record = false;
  bool placeholder = false;
};

Disk before(const NameLook& look) {
  Disk disk;
  if (look.photo == P::Reviewed || look.photo == P::Changed) disk.photo_names.insert("old");
  // A file matching the review beside the photo in place is a copy of it, not one of its names.
  const bool moved = look.photo != P::Reviewed && look.photo != P::Changed;
  if (look.name == SameFile || (look.name == Reviewed && moved)) disk.photo_names.insert("new");
  disk.record = look.record == R::Present;
  disk.placeholder = look.name == Placeholder;
  return disk;
}

Disk after(Disk disk, NameStep step) {
  switch (step) {
    case S::None: break;
    case S::RemoveOldName: disk.photo_names.erase("old"); break;
    case S::RemoveNewName: disk.photo_names.erase("new"); disk.record = false; break;
    case S::RemovePlaceholder: disk.placeholder = false; disk.record = false; break;
    case S::RemoveRecord: disk.record = false; break;
  }
  return disk;
}

TEST(NameDecisionTest, EveryStateOfAChangeHasOneAnswerWithOneName) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.state);
    const NameAction action = settle_name(row.look);
    EXPECT_EQ(action, row.action);
    const NameAction actions[] = {action};
    const ChangeSettlement settled = settle_change(row.look.kind, row.look.photo, actions, false, Links::One);
    EXPECT_EQ(settled.verdict, row.change);
    const Disk disk = after(before(row.look), action.step);
    const bool in_place = disk.photo_names.contains("old");
    // No record may say that a photo in place was deleted, where its name holds the photo or
    // nothing; the record of another file under the name is that Trash entry's, and stays.
    const bool holds_another_file = row.look.name == Reviewed || row.look.name == EmptyFile || row.look.name == Other;
    if (in_place && !holds_another_file && row.look.name != Unreadable && row.look.record != R::Unreadable) {
      EXPECT_FALSE(disk.record);
    }
    if (holds_another_file && row.look.record == R::Present) {
      EXPECT_TRUE(disk.record);
    }
    switch (settled.verdict) {
      case C::Complete:
        EXPECT_EQ(disk.photo_names, std::set<std::string>{"new"});
        EXPECT_EQ(settled.completing, std::optional<size_t>(0));
        break;
      case C::Release:
        EXPECT_EQ(disk.photo_names, std::set<std::string>{"old"});
        EXPECT_FALSE(disk.placeholder);
        break;
      case C::Search:
        EXPECT_TRUE(disk.photo_names.empty());
        break;
      case C::Park:
        // Left as found but for the record and the empty file: the photo keeps the names it had.
        EXPECT_EQ(disk.photo_names, before(row.look).photo_names);
        break;
    }
  }
}

TEST(NameDecisionTest, SweepsClearOnlyWhatASettledChangeLeft) {
  for (const LeftoverRow& row : kLeftovers) {
    SCOPED_TRACE(row.state);
    EXPECT_EQ(settle_name(row.look), row.action);
    const Disk disk = after(before(row.look), row.action.step);
    EXPECT_FALSE(disk.placeholder);
  }
}

// An empty file under a name of the change's is the reserve it made there only where something
// proves it: the identity it recorded, a Trash name of its own drawn at random, or its being written
// right after the change recorded the name, the last two unless the photo is empty itself and may
// lie there.
TEST(NameDecisionTest, AnEmptyFileIsTheChangesReserveOnlyByWhatProvesIt) {
  struct Case {
    const char* state;
    EmptyFileFacts facts;  // drawn name, photo empty, identity matches, photo in place, written when reserved
    bool reserved;
  } cases[] = {
      {"a Trash name, stopped before the reserve's identity was written, or its recorded identity no longer "
       "matching (the drive mounted again)",
       {true, false, false, false},
       true},
      {"a deleted empty photo under its Trash name", {true, true, false, false}, false},
      {"an empty photo's reserve under its Trash name, its identity as recorded", {true, true, true, false}, true},
      {"an empty photo seen in place, an empty file under its Trash name whose identity was not written",
       {true, true, false, true},
       true},
      {"a destination's reserve, its identity as recorded, also on the drive mounted again",
       {false, false, true, false},
       true},
      {"a destination, a person's empty file there, or a reserve whose identity was not written, written at "
       "another time than the change recorded the name",
       {false, false, false, false},
       false},
      {"a person's empty file at a destination, the photo in place", {false, true, false, true}, false},
      {"a destination, stopped before the reserve's identity was written, the file written as the name was "
       "recorded",
       {false, false, false, false, true},
       true},
      {"an empty photo written just before its move, found at its destination", {false, true, false, false, true},
       false},
      {"an empty photo seen in place, an empty file at its destination written as the name was recorded",
       {false, true, false, true, true},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(reserved_by_the_change(c.facts), c.reserved);
  }
}

// A name that another applied change's receipt holds is that change's: it is never taken, and it
// says nothing of this change's photo.
TEST(NameDecisionTest, ANameThatAnotherChangeHoldsIsNeverTaken) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.state);
    NameLook look = row.look;
    look.held_elsewhere = true;
    EXPECT_EQ(settle_name(look), (NameAction{S::None, V::NotHere}));
  }
}

// Over several names (one per Trash folder a delete may try, or one per try): the change
// completes with the one that holds the photo; two that do, or one that is unclear, park it; a
// photo in place with another name where not every place could be looked at is parked too.
TEST(NameDecisionTest, SeveralNamesGiveOneAnswer) {
  const NameAction applied{S::None, V::Applied};
  const NameAction gone{S::RemoveRecord, V::NotHere};
  const NameAction unclear{S::None, V::Unclear};
  struct Case {
    const char* name;
    PhotoSeen photo;
    std::vector<NameAction> names;
    bool unlooked;
    Links links;
    ChangeSettlement expected;
  } cases[] = {
      {"the second of three", P::Missing, {gone, applied, gone}, false, Links::One, {C::Complete, 1}},
      {"under two names", P::Missing, {applied, applied}, false, Links::One, {C::Park, std::nullopt}},
      {"one unclear", P::Reviewed, {gone, unclear}, false, Links::One, {C::Park, std::nullopt}},
      {"in place, every name cleared", P::Reviewed, {gone, gone}, false, Links::One, {C::Release, std::nullopt}},
      {"no names recorded, in place", P::Reviewed, {}, false, Links::One, {C::Release, std::nullopt}},
      {"in place with another name, a Trash not listed",
       P::Reviewed,
       {},
       true,
       Links::Several,
       {C::Park, std::nullopt}},
      {"in place with one name, a Trash not listed", P::Reviewed, {}, true, Links::One, {C::Release, std::nullopt}},
      {"a filesystem that does not count names", P::Reviewed, {}, true, Links::Unknown, {C::Park, std::nullopt}},
      {"gone, no names recorded", P::Missing, {}, false, Links::Unknown, {C::Search, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settle_change(ChangeKind::IntoTrash, c.photo, c.names, c.unlooked, c.links), c.expected);
  }
  EXPECT_EQ(settle_change(ChangeKind::Move, P::Missing, {}, false, Links::One),
            (ChangeSettlement{C::Park, std::nullopt}));
}

}  // namespace
}  // namespace brisvale::app
