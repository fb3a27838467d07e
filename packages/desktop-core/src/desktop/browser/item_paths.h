// ItemPaths: the id-to-path map of one open folder, from an item id to the item's exact file name
// relative to the folder's root.
//
// It keeps positions into the folder's listing instead of copies of ids and names, and a name of
// its own only where the listed name is not the exact one (a name that is not valid UTF-8 is
// listed with U+FFFD in place of its odd bytes), so an item costs it 8 to 16 bytes. It is always
// used together with the items it indexed: whoever replaces or clears those items indexes again
// or clears it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/browser/listing.h"

namespace brisvale::desktop {

// An item whose exact file name differs from its listed name: its position and that name.
struct ExactName {
  uint32_t position = 0;
  std::string name;
  bool operator==(const ExactName&) const = default;
};

class ItemPaths {
 public:
  // Indexes every item by its id. `exact_names` lists the items whose exact name is not their
  // listed name, in ascending position. An id that an earlier item has already is not indexed;
  // the positions of such items are returned, ascending.
  std::vector<uint32_t> index(const std::vector<MediaItem>& items, std::vector<ExactName> exact_names);

  // The position of the item with that id.
  std::optional<uint32_t> find(const std::vector<MediaItem>& items, std::string_view id) const;

  // The exact name of the item at that position, as a path relative to the folder.
  std::filesystem::path path_of(const std::vector<MediaItem>& items, uint32_t position) const;

  // The exact name of the item with that id.
  std::optional<std::filesystem::path> find_path(const std::vector<MediaItem>& items, std::string_view id) const;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear();

 private:
  static constexpr uint32_t kEmptySlot = UINT32_MAX;
  // Open addressing with linear probing over item positions; the capacity is a power of two at
  // least twice the count.
  std::vector<uint32_t> slots_;
  std::vector<ExactName> exact_names_;
  size_t count_ = 0;
};

}  // namespace brisvale::desktop
