// Which subfolders of an open folder are offered as destinations, to the window and to the
// phone, and how a destination id is resolved back to an existing subfolder.
//
// The listings read the folder's directory through its descriptor; a listing that fails gives
// no destinations. A subfolder is offered only when its id resolves back to it, so whatever is
// offered can be chosen. Nothing here holds state or takes a workspace lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/safety/authorized_folder.h"
#include "pairing/protocol/records.h"

namespace brisvale::app {

inline constexpr uint64_t kDestinationScanEntries = 5'000;
inline constexpr uint64_t kDestinationScanNames = 200;
inline constexpr size_t kMaxDestinationFolders = 100;
inline constexpr size_t kMaxPhoneDestinations = 32;

struct DestinationPair {
  std::string id;
  std::string name;
  bool operator==(const DestinationPair&) const = default;
};

// The folder's direct subfolders in name order, at most 100, each with its destination id.
std::vector<DestinationPair> list_destination_folders(const desktop::AuthorizedFolder& folder);

// The next pair, from the front of `pairs`, whose name the phone can show whole; `pairs` is
// advanced past it (to the end when there is none).
std::optional<DestinationPair> next_phone_destination(std::span<const DestinationPair>& pairs);

// At most 32 destinations of kind folder, in name order, whose names are shown whole.
std::vector<pairing::DiscoveredDestination> list_phone_destinations(const desktop::AuthorizedFolder& folder);

// An existing subfolder that a destination id names.
struct DestinationFolder {
  std::string name;             // the subfolder's name, directly under the folder
  std::filesystem::path path;   // the folder's path joined with the name
  bool operator==(const DestinationFolder&) const = default;
};

// The subfolder the id names, when it is a real directory right below the folder (no link, no
// mount point); otherwise none.
std::optional<DestinationFolder> resolve_destination_folder(const desktop::AuthorizedFolder& folder,
                                                            std::string_view destination_id);

}  // namespace brisvale::app
