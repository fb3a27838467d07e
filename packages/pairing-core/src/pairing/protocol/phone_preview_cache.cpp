/*
 * Keeps previews in memory under a limit on entries and one on total bytes. Inserting does all the
 * upkeep: it drops expired entries, then the oldest until the new one fits. The running byte total
 * must change with each entry added or removed, and all access happens under the lock.
 */
#include "pairing/protocol/phone_preview_cache.h"

#include <algorithm>
#include <utility>

namespace brisvale::pairing {

namespace {

uint64_t byte_length(const CachedPhonePreview& preview) { return preview.bytes ? preview.bytes->size() : 0; }

}  // namespace

PreviewCacheInsert PhonePreviewCache::insert(std::string preview_id, CachedPhonePreview preview, int64_t now) {
  auto guard = state_.lock();
  if (!guard) return PreviewCacheInsert::Poisoned;
  State& state = **guard;
  const uint64_t length = byte_length(preview);
  if (length > max_bytes_) return PreviewCacheInsert::TooLarge;

  // An entry whose expires_at equals now is already expired. Its bytes are taken off the total in
  // the same step.
  std::erase_if(state.entries, [&](const auto& entry) {
    if (entry.second.expires_at > now) return false;
    state.total_bytes -= byte_length(entry.second);
    return true;
  });
  while (state.total_bytes + length > max_bytes_ || state.entries.size() >= max_entries_) {
    auto oldest = std::min_element(state.entries.begin(), state.entries.end(), [](const auto& a, const auto& b) {
      return a.second.sequence < b.second.sequence;
    });
    // With no entries left the total is 0 and the length fits, so this is reached only when
    // max_entries_ is 0.
    if (oldest == state.entries.end()) return PreviewCacheInsert::NoRoom;
    state.total_bytes -= byte_length(oldest->second);
    state.entries.erase(oldest);
  }

  // Overwrites whatever sequence the caller passed; eviction relies on this order of insertion.
  preview.sequence = ++state.next_sequence;
  // A preview id is drawn at random; should one ever repeat, the older entry is replaced.
  if (auto existing = state.entries.find(preview_id); existing != state.entries.end()) {
    state.total_bytes -= byte_length(existing->second);
    state.entries.erase(existing);
  }
  state.total_bytes += length;
  state.entries.emplace(std::move(preview_id), std::move(preview));
  return PreviewCacheInsert::Stored;
}

std::optional<CachedPhonePreview> PhonePreviewCache::find(std::string_view preview_id) {
  auto guard = state_.lock();
  // A failed lock looks the same to the caller as an unknown id.
  if (!guard) return std::nullopt;
  const State& state = **guard;
  auto entry = state.entries.find(preview_id);
  if (entry == state.entries.end()) return std::nullopt;
  // Expiry is not tested here; an expired entry is found until an insert drops it, and the result
  // carries its expires_at.
  return entry->second;
}

std::optional<PhonePreviewCache::Totals> PhonePreviewCache::totals() {
  auto guard = state_.lock();
  if (!guard) return std::nullopt;
  return Totals{(*guard)->entries.size(), (*guard)->total_bytes};
}

}  // namespace brisvale::pairing
