/*
 * Lists the subfolders that can be chosen as destinations and turns a chosen id back into a
 * directory that exists. The phone's list is drawn from the general one by walking a shrinking
 * span over it and leaving out names that would be cut short. Resolving an id does not consult
 * either list; it decodes the id and looks at the directory afresh.
 */
#include "app/names/destinations.h"

#include "app/names/destination_id.h"
#include "app/names/name_checks.h"
#include "desktop/browser/subfolders.h"
#include "platform/dir_fs.h"

namespace brisvale::app {

std::vector<DestinationPair> list_destination_folders(const desktop::AuthorizedFolder& folder) {
  // The name limit passed here is twice the number of pairs returned, which leaves spare names for
  // those skipped below.
  auto listing = desktop::list_subfolder_entries(folder, kDestinationScanEntries, kDestinationScanNames);
  if (!listing) return {};
  std::vector<DestinationPair> pairs;
  for (std::string& name : listing->names) {
    if (pairs.size() == kMaxDestinationFolders) break;
    auto id = encode_destination_id(name);
    if (!id) continue;
    // A name the id would not lead back to (one the file-name rule refuses) is not offered.
    if (decode_destination_id(*id) != name) continue;
    pairs.push_back(DestinationPair{std::move(*id), std::move(name)});
  }
  return pairs;
}

std::optional<DestinationPair> next_phone_destination(std::span<const DestinationPair>& pairs) {
  while (!pairs.empty()) {
    const DestinationPair& pair = pairs.front();
    // Advancing the span leaves `pair` valid, since it refers to the caller's element and not to
    // the span.
    pairs = pairs.subspan(1);
    if (truncate_display_name(pair.name) == pair.name) return pair;
  }
  return std::nullopt;
}

std::vector<pairing::DiscoveredDestination> list_phone_destinations(const desktop::AuthorizedFolder& folder) {
  const std::vector<DestinationPair> pairs = list_destination_folders(folder);
  std::span<const DestinationPair> rest(pairs);
  std::vector<pairing::DiscoveredDestination> destinations;
  // Skipped names don't count towards the limit of 32, but the source holds at most 100 pairs: if
  // 80 of them are too long, 20 are returned.
  while (destinations.size() < kMaxPhoneDestinations) {
    auto pair = next_phone_destination(rest);
    if (!pair) break;
    destinations.push_back(pairing::DiscoveredDestination{
        pairing::DestinationRef{pairing::DestinationKind::Folder, std::move(pair->id)}, std::move(pair->name)});
  }
  return destinations;
}

std::optional<DestinationFolder> resolve_destination_folder(const desktop::AuthorizedFolder& folder,
                                                            std::string_view destination_id) {
  auto name = decode_destination_id(destination_id);
  // The directory handle has to be tested before the next line dereferences it.
  if (!name || !folder.dir) return std::nullopt;
  auto stat = platform::stat_beneath(folder.dir->get(), *name);
  if (!stat || stat->type != platform::EntryType::Directory || stat->mount_root) return std::nullopt;
  DestinationFolder destination;
  // The path is joined before the name is moved out below, because the join still reads it.
  destination.path = folder.path / *name;
  destination.name = std::move(*name);
  return destination;
}

}  // namespace brisvale::app
