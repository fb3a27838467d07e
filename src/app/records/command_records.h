// The records the window's folder, review, history and pairing commands answer with, the
// conversion that makes a folder view from a listing, and their compact JSON writers.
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
  // How many of the folder's decisions are kept aside: their photos were not found as decided.
  uint64_t kept_aside = 0;
  bool operator==(const FolderView&) const = default;
};

// An id and a name: a destination of a session, or a folder an invitation shares.
struct NamedItem {
  std::string id;
  std::string name;
  bool operator==(const NamedItem&) const = default;
};

inline constexpr std::string_view kUnknownPhotoName = "(unknown photo)";

// Takes the listing over: id, name, skipped and truncated unchanged; one entry per item, in
// order, with the item's id and name.
FolderView collect_folder_views(desktop::FolderListing listing);

// Writes the folder view as one object value into `out`, which may be inside an array.
void write_folder_listing(const FolderView& view, pairing::CompactJsonWriter& out);

// Inside an object being written: the member `key` with the array of {"id","name"} objects.
void write_named_items(pairing::CompactJsonWriter& object, std::string_view key, const std::vector<NamedItem>& items);

// The whole response texts.
std::string write_operation_outcome(ActionOutcome outcome);
std::string write_pairing_status(const pairing::PairingStatus& status);

}  // namespace brisvale::app
