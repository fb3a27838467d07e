/*
 * Maps item ids to file names through a hash table that stores only positions in the caller's item
 * list. index fills the table; find hashes an id, probes from its slot and compares against the
 * items themselves, so both need the same list. find_path then turns the position into a name.
 */
#include "desktop/browser/item_paths.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace brisvale::desktop {
namespace {

size_t slot_of(std::string_view id, size_t mask) { return std::hash<std::string_view>{}(id) & mask; }

}  // namespace

std::vector<uint32_t> ItemPaths::index(const std::vector<MediaItem>& items, std::vector<ExactName> exact_names) {
  clear();
  exact_names_ = std::move(exact_names);
  std::vector<uint32_t> repeated;
  if (items.empty()) return repeated;
  // At least twice the item count, so an empty slot remains to end each probe: 5 items give 10,
  // rounded up to 16 slots with mask 15.
  slots_.assign(std::bit_ceil(items.size() * 2), kEmptySlot);
  const size_t mask = slots_.size() - 1;
  for (uint32_t position = 0; position < items.size(); ++position) {
    const std::string& id = items[position].id;
    size_t slot = slot_of(id, mask);
    bool seen = false;
    while (slots_[slot] != kEmptySlot) {
      if (items[slots_[slot]].id == id) {
        seen = true;
        break;
      }
      slot = (slot + 1) & mask;
    }
    if (seen) {
      // The earlier item keeps the id; this one takes no slot and is left out of the count.
      repeated.push_back(position);
      continue;
    }
    slots_[slot] = position;
    ++count_;
  }
  return repeated;
}

std::optional<uint32_t> ItemPaths::find(const std::vector<MediaItem>& items, std::string_view id) const {
  if (slots_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = slot_of(id, mask); slots_[slot] != kEmptySlot; slot = (slot + 1) & mask) {
    const uint32_t position = slots_[slot];
    // A different id in the slot is a collision, so the probe moves on; the bound check keeps a
    // position beyond a shorter list from being read.
    if (position < items.size() && items[position].id == id) return position;
  }
  return std::nullopt;
}

std::filesystem::path ItemPaths::path_of(const std::vector<MediaItem>& items, uint32_t position) const {
  // The binary search relies on exact_names_ being in ascending position; an item without an entry
  // there uses its listed name.
  const auto exact = std::lower_bound(exact_names_.begin(), exact_names_.end(), position,
                                      [](const ExactName& e, uint32_t p) { return e.position < p; });
  if (exact != exact_names_.end() && exact->position == position) return exact->name;
  return items[position].name;
}

std::optional<std::filesystem::path> ItemPaths::find_path(const std::vector<MediaItem>& items, std::string_view id) const {
  const auto position = find(items, id);
  if (!position) return std::nullopt;
  return path_of(items, *position);
}

void ItemPaths::clear() {
  slots_.clear();
  // clear alone keeps the capacity, so this asks for the slot memory to be released.
  slots_.shrink_to_fit();
  exact_names_.clear();
  count_ = 0;
}

}  // namespace brisvale::desktop
