/*
 * Pins the exact text of the command records: member order, nulls, escapes and empty arrays. The
 * folder helper gives a view its own writer so that the whole text can be compared, while other
 * tests pass one writer through several calls to check how the values join.
 */
#include "app/records/command_records.h"

#include <gtest/gtest.h>

#include <string>

#include "pairing/protocol/json_parse.h"

namespace brisvale::app {
namespace {

std::string folder_text(const FolderView& view) {
  pairing::CompactJsonWriter out;
  write_folder_listing(view, out);
  return out.take();
}

TEST(CommandRecords, FolderViewTakesTheListingOverInOrder) {
  desktop::FolderListing listing{"f1", "Holiday", {}, 3, true};
  listing.items.push_back(desktop::MediaItem{"b2", "b.jpg", 10, 5, desktop::MediaKind::Photo});
  // The name holds quotes, a backslash and a real line feed. The expected text is a raw literal,
  // so its \n is the two characters of the JSON escape.
  listing.items.push_back(desktop::MediaItem{"a1", "a \"quoted\"\\\n.mp4", 20, std::nullopt, desktop::MediaKind::Video});
  FolderView view = collect_folder_views(listing);
  view.kept_aside = 2;
  EXPECT_EQ(folder_text(view),
            R"j({"id":"f1","name":"Holiday","images":[{"id":"b2","filename":"b.jpg"},)j"
            R"j({"id":"a1","filename":"a \"quoted\"\\\n.mp4"}],"skipped":3,"truncated":true,"keptAside":2})j");
  EXPECT_EQ(folder_text(collect_folder_views(desktop::FolderListing{"f2", "Empty", {}, 0, false})),
            R"j({"id":"f2","name":"Empty","images":[],"skipped":0,"truncated":false,"keptAside":0})j");
}

TEST(CommandRecords, FolderViewsSitInTheCommandsOwnArray) {
  pairing::CompactJsonWriter out;
  out.begin_array();
  write_folder_listing(FolderView{"a", "A", {}, 0, false}, out);
  write_folder_listing(FolderView{"b", "B", {}, 1, false}, out);
  out.end_array();
  EXPECT_TRUE(pairing::parse_json(out.text(), pairing::JsonParseOptions{}).has_value()) << out.text();
  // Two objects written without a comma between them would meet as "}{"; the names here hold no
  // braces that could produce it by themselves.
  EXPECT_EQ(out.text().find("}{"), std::string::npos);
}

TEST(CommandRecords, NamedItemsAfterOtherMembers) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  write_named_items(out, "folders", {{"a", "A"}});
  // A second call on the same object checks the comma after the first array, and that an empty
  // list is written as [] and not left out.
  write_named_items(out, "more", {});
  out.end_object();
  EXPECT_EQ(out.text(), R"j({"folders":[{"id":"a","name":"A"}],"more":[]})j");
}

TEST(CommandRecords, OutcomeAndPairingStatus) {
  EXPECT_EQ(write_operation_outcome(ActionOutcome{"folder_closed", "The folder \"A\" is closed.\t"}),
            R"j({"status":"folder_closed","message":"The folder \"A\" is closed.\t"})j");
  EXPECT_EQ(write_pairing_status(pairing::PairingStatus{}),
            R"j({"running":false,"bindAddress":null,"port":null,"fingerprint":"","loopbackOnly":false,)j"
            R"j("suggestedAddress":null})j");
  // Port 0 counts as a value and comes out as 0, unlike the absent port of the default status
  // above.
  EXPECT_EQ(write_pairing_status(pairing::PairingStatus{true, "192.168.1.5", 0, "AB:CD", true, "192.168.1.5"}),
            R"j({"running":true,"bindAddress":"192.168.1.5","port":0,"fingerprint":"AB:CD","loopbackOnly":true,)j"
            R"j("suggestedAddress":"192.168.1.5"})j");
  // Takes the largest 16-bit port, and leaves out the suggestion alone to show that it becomes
  // null independently of the bind address.
  EXPECT_EQ(write_pairing_status(pairing::PairingStatus{true, "::1", 65535, "x", true, std::nullopt}),
            R"j({"running":true,"bindAddress":"::1","port":65535,"fingerprint":"x","loopbackOnly":true,)j"
            R"j("suggestedAddress":null})j");
}

}  // namespace
}  // namespace brisvale::app
