// PhonePreviewCache: the rendered previews a running pairing service holds for the phones, each
// under a random preview id, until a later insertion prunes or evicts it.
//
// The cache is bounded in bytes and in entries. An insertion first drops every expired entry and
// then the oldest inserted ones until the new preview fits; reading never removes or renews an
// entry. The bytes are shared, so a reply sends them without a copy. One mutex guards the
// cache and is held only for one insertion or one lookup; a holder that leaves by an exception
// poisons it, and every later insertion and lookup of that cache then fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/poisonable.h"

namespace brisvale::pairing {

struct CachedPhonePreview {
  std::string device_id;       // the paired device that asked for it
  std::string source_id;       // the folder of the session it belongs to
  std::string_view mime_type;  // "image/jpeg" or "image/webp"
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  int64_t expires_at = 0;      // Unix seconds
  uint64_t sequence = 0;       // insertion number; the smallest is the oldest
};

enum class PreviewCacheInsert : uint8_t {
  Stored,
  Poisoned,  // the cache's mutex is poisoned
  TooLarge,  // the preview alone is larger than the cache
  NoRoom,    // nothing is left to evict and it still does not fit
};

class PhonePreviewCache {
 public:
  // The state is built in place: clang does not yet count the nested State as default
  // constructible here, where the class is still incomplete.
  PhonePreviewCache(uint64_t max_bytes, uint64_t max_entries)
      : max_bytes_(max_bytes), max_entries_(max_entries), state_(std::in_place) {}

  // Stores the preview under `preview_id`, its sequence set here. Entries whose expiry is at or
  // before `now` go first, then the oldest inserted ones, until the total stays within the byte
  // bound and the count below the entry bound. A refused preview is not stored; what was pruned
  // or evicted on the way stays removed.
  PreviewCacheInsert insert(std::string preview_id, CachedPhonePreview preview, int64_t now);

  // A copy of the entry (sharing its bytes), expired or not; none when unknown or poisoned.
  std::optional<CachedPhonePreview> find(std::string_view preview_id);

  uint64_t max_bytes() const { return max_bytes_; }
  uint64_t max_entries() const { return max_entries_; }

  struct Totals {
    uint64_t entries = 0;
    uint64_t bytes = 0;
  };
  // The current count and byte total; none when poisoned.
  std::optional<Totals> totals();

  // For tests of the poisoned paths.
  void poison_for_test() { state_.poison_for_test(); }

 private:
  struct State {
    std::map<std::string, CachedPhonePreview, std::less<>> entries;
    uint64_t total_bytes = 0;
    uint64_t next_sequence = 0;
  };
  uint64_t max_bytes_;
  uint64_t max_entries_;
  platform::Poisonable<State> state_;
};

}  // namespace brisvale::pairing
