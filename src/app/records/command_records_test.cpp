#include "app/records/command_records.h"

#include <gtest/gtest.h>

#include <string>

#include "pairing/protocol/json_parse.h"

namespace brisvale::app {
namespace {

pairing::PendingDecision decision(pairing::DecisionAction action, std::optional<std::string> destination_id) {
  pairing::PendingDecision d;
  d.image = pairing::ImageRef{pairing::SourceRef{pairing::SourceKind::Computer, "f1"}, "i1"};
  d.revision = 1;
  d.expected_image_revision = "v1-1-1";
  d.action = action;
  if (destination_id) d.destination = pairing::DestinationRef{pairing::DestinationKind::Folder, *destination_id};
  return d;
}

std::string folder_text(const FolderView& view) {
  pairing::CompactJsonWriter out;
  write_folder_listing(view, out);
  return out.take();
}

TEST(CommandRecords, FolderViewTakesTheListingOverInOrder) {
  desktop::FolderListing listing{"f1", "Holiday", {}, 3, true};
  listing.items.push_back(desktop::MediaItem{"b2", "b.jpg", 10, 5, desktop::MediaKind::Photo});
  listing.items.push_back(desktop::MediaItem{"a1", "a \"quoted\"\\\n.mp4", 20, std::nullopt, desktop::MediaKind::Video});
  EXPECT_EQ(folder_text(collect_folder_views(listing)),
            R"j({"id":"f1","name":"Holiday","images":[{"id":"b2","filename":"b.jpg"},)j"
            R"j({"id":"a1","filename":"a \"quoted\"\\\n.mp4"}],"skipped":3,"truncated":true})j");
  EXPECT_EQ(folder_text(collect_folder_views(desktop::FolderListing{"f2", "Empty", {}, 0, false})),
            R"j({"id":"f2","name":"Empty","images":[],"skipped":0,"truncated":false})j");
}

TEST(CommandRecords, FolderViewsSitInTheCommandsOwnArray) {
  pairing::CompactJsonWriter out;
  out.begin_array();
  write_folder_listing(FolderView{"a", "A", {}, 0, false}, out);
  write_folder_listing(FolderView{"b", "B", {}, 1, false}, out);
  out.end_array();
  EXPECT_TRUE(pairing::parse_json(out.text(), pairing::JsonParseOptions{}).has_value()) << out.text();
  EXPECT_EQ(out.text().find("}{"), std::string::npos);
}

TEST(CommandRecords, PendingItemsAndTheirApplicability) {
  ReviewOverview overview{"session-f1", "f1", "Holiday", 4, 9, {{"Trip", "Trip"}, {"x-c3a9", "\xc3\xa9"}}, {}};
  overview.pending.push_back(PendingEntry{"i1", "a.jpg", decision(pairing::DecisionAction::Keep, std::nullopt), std::nullopt});
  overview.pending.push_back(PendingEntry{"i2", "b.jpg", decision(pairing::DecisionAction::Keep, "Trip"), "Trip"});
  overview.pending.push_back(PendingEntry{"i3", std::string(kUnknownPhotoName), decision(pairing::DecisionAction::Delete, std::nullopt), std::nullopt});
  overview.pending.push_back(PendingEntry{"i4", "d.jpg", decision(pairing::DecisionAction::Skip, std::nullopt), std::nullopt});
  // A destination id that did not decode still makes the decision applicable.
  overview.pending.push_back(PendingEntry{"i5", "e.jpg", decision(pairing::DecisionAction::Keep, "x-zz"), std::nullopt});

  EXPECT_EQ(write_session_overview(collect_pending_items(overview)),
            R"j({"sessionId":"session-f1","folderId":"f1","folderName":"Holiday","revision":4,"imageCount":9,)j"
            R"j("destinations":[{"id":"Trip","name":"Trip"},{"id":"x-c3a9","name":")j" "\xc3\xa9" R"j("}],"pending":[)j"
            R"j({"imageId":"i1","filename":"a.jpg","action":"keep","destination":null,"applicable":false},)j"
            R"j({"imageId":"i2","filename":"b.jpg","action":"keep","destination":"Trip","applicable":true},)j"
            R"j({"imageId":"i3","filename":"(unknown photo)","action":"delete","destination":null,"applicable":true},)j"
            R"j({"imageId":"i4","filename":"d.jpg","action":"skip","destination":null,"applicable":false},)j"
            R"j({"imageId":"i5","filename":"e.jpg","action":"keep","destination":null,"applicable":true}]})j");
}

TEST(CommandRecords, EmptyOverviewKeepsEveryMember) {
  EXPECT_EQ(write_session_overview(collect_pending_items(ReviewOverview{"session-f", "f", "F", 1, 0, {}, {}})),
            R"j({"sessionId":"session-f","folderId":"f","folderName":"F","revision":1,"imageCount":0,)j"
            R"j("destinations":[],"pending":[]})j");
}

TEST(CommandRecords, NamedItemsAfterOtherMembers) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  write_named_items(out, "folders", {{"a", "A"}});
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
  EXPECT_EQ(write_pairing_status(pairing::PairingStatus{true, "192.168.1.5", 0, "AB:CD", true, "192.168.1.5"}),
            R"j({"running":true,"bindAddress":"192.168.1.5","port":0,"fingerprint":"AB:CD","loopbackOnly":true,)j"
            R"j("suggestedAddress":"192.168.1.5"})j");
  EXPECT_EQ(write_pairing_status(pairing::PairingStatus{true, "::1", 65535, "x", true, std::nullopt}),
            R"j({"running":true,"bindAddress":"::1","port":65535,"fingerprint":"x","loopbackOnly":true,)j"
            R"j("suggestedAddress":null})j");
}

}  // namespace
}  // namespace brisvale::app
