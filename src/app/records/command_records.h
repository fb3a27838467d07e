// The records the window's folder, review, history and pairing commands answer with, the two
// conversions that make them from the bodies' results, and their compact JSON writers.
//
// Every record is written as one compact object: members in the order declared here, every
// member always written (an optional without a value as null), strings escaped by the protocol's
// compact writer. The writers cannot fail. Which command answers with which record, and the
// framing around the text, belong to the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/records/action_outcome.h"
#include "desktop/browser/listing.h"
#include "pairing/protocol/json_write.h"
#include "pairing/protocol/records.h"
#include "pairing/server/pairing_status.h"

namespace brisvale::app {

// One item of a folder as the window lists it.
struct ImageEntry {
  std::string id;
  std::string filename;
  bool operator==(const ImageEntry&) const = default;
};

// One open folder as the window lists it.
struct FolderView {
  std::string id;
  std::string name;
  std::vector<ImageEntry> images;
  uint64_t skipped = 0;
  bool truncated = false;
  bool operator==(const FolderView&) const = default;
};

// An id and a name: a destination of a session, or a folder an invitation shares.
struct NamedItem {
  std::string id;
  std::string name;
  bool operator==(const NamedItem&) const = default;
};

// One pending decision as the review overview body finds it: the listed file name (or
// "(unknown photo)"), the decision, and the decoded destination name when there is one.
struct PendingEntry {
  std::string image_id;
  std::string filename;
  pairing::PendingDecision decision;
  std::optional<std::string> destination_name;
  bool operator==(const PendingEntry&) const = default;
};

// What the review overview body builds for one open folder.
struct ReviewOverview {
  std::string session_id;
  std::string folder_id;
  std::string folder_name;
  uint64_t revision = 0;
  uint64_t image_count = 0;
  // (destination id, subfolder name) pairs, in the order the destination listing gives.
  std::vector<std::pair<std::string, std::string>> destinations;
  // In image-id order.
  std::vector<PendingEntry> pending;
  bool operator==(const ReviewOverview&) const = default;
};

// One pending decision as the window shows it. `applicable`: applying it changes a file (a
// delete, or a decision with a destination).
struct PendingItem {
  std::string image_id;
  std::string filename;
  std::string_view action;
  std::optional<std::string> destination;
  bool applicable = false;
  bool operator==(const PendingItem&) const = default;
};

// The review state of one open folder as the window shows it.
struct SessionOverview {
  std::string session_id;
  std::string folder_id;
  std::string folder_name;
  uint64_t revision = 0;
  uint64_t image_count = 0;
  std::vector<NamedItem> destinations;
  std::vector<PendingItem> pending;
  bool operator==(const SessionOverview&) const = default;
};

inline constexpr std::string_view kUnknownPhotoName = "(unknown photo)";

// Takes the listing over: id, name, skipped and truncated unchanged; one entry per item, in
// order, with the item's id and name.
FolderView collect_folder_views(desktop::FolderListing listing);

// Takes the overview over; destinations become named items in their order, and each pending
// entry a pending item.
SessionOverview collect_pending_items(ReviewOverview overview);

// Writes the folder view as one object value into `out`, which may be inside an array.
void write_folder_listing(const FolderView& view, pairing::CompactJsonWriter& out);

// Inside an object being written: the member `key` with the array of {"id","name"} objects.
void write_named_items(pairing::CompactJsonWriter& object, std::string_view key, const std::vector<NamedItem>& items);

// The whole response texts.
std::string write_session_overview(const SessionOverview& overview);
std::string write_operation_outcome(ActionOutcome outcome);
std::string write_pairing_status(const pairing::PairingStatus& status);

}  // namespace brisvale::app
