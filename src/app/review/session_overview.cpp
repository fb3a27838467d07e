// The Review screen's overview of one open folder, written straight into its reply text. The
// screen asks for it every few seconds and a folder may hold tens of thousands of pending
// decisions, so the texts it needs are copied once into one buffer (under the sessions hold,
// then under the registry hold, neither held while the other is taken or while writing) and
// the reply is written from there, without a record or an allocation per decision:
// build_session_overview is the command's body, each PendingItem a small view of one decision
// over that buffer, and collect_pending_items writes the reply's `pending` array from them.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/apply/run/unsettled_photos.h"
#include "app/names/destination_id.h"
#include "app/names/destinations.h"
#include "app/records/command_records.h"
#include "app/records/review_session.h"
#include "app/review/folder_place.h"
#include "app/review/session_commands.h"
#include "app/store/folder_memory_store.h"
#include "app/workspace/folder_presence.h"
#include "app/workspace/open_folders.h"
#include "desktop/registry/registry.h"
#include "pairing/protocol/json_write.h"
#include "platform/try.h"

namespace brisvale::app {
namespace {

SessionCommandError folder_not_open() { return SessionCommandError::of(SessionCommandErrorKind::FolderNotOpen); }

// A text kept in the overview's buffer, or none. Offsets of 32 bits are enough: a folder lists
// at most 100,000 items, and the buffer holds a few short texts for each.
struct Piece {
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t at = kNone;
  uint32_t size = 0;
  bool present() const { return at != kNone; }
};

class TextBuffer {
 public:
  Piece add(std::string_view text) {
    const Piece piece{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(text.size())};
    bytes_.append(text);
    return piece;
  }
  std::string_view view(Piece piece) const { return std::string_view(bytes_).substr(piece.at, piece.size); }
  void reserve(size_t bytes) { bytes_.reserve(bytes); }
  size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// What one element of the `pending` array holds: a small view of one pending decision, its texts
// kept in the overview's buffer. A large review holds tens of thousands of them.
struct PendingItem {
  Piece image_id;
  Piece filename;        // none: not in the listing
  Piece destination_id;  // none: the decision moves nothing
  pairing::DecisionAction action = pairing::DecisionAction::Keep;
  bool waiting = false;  // an earlier change of its photo is not settled yet
};

// The subfolder names of the decisions' destination ids; the ids of a review repeat, so each is
// decoded once.
class DestinationNames {
 public:
  const std::optional<std::string>& of(std::string_view id) {
    auto found = decoded_.find(id);
    if (found == decoded_.end()) found = decoded_.emplace(id, decode_destination_id(id)).first;
    return found->second;
  }

 private:
  std::unordered_map<std::string_view, std::optional<std::string>> decoded_;
};

// The items by image id: open addressing with linear probing over item positions, at most half
// full, so that looking up every listed item stays within a table that fits in the cache.
class ItemIndex {
 public:
  ItemIndex(const TextBuffer& texts, const std::vector<PendingItem>& items)
      : slots_(std::bit_ceil(std::max<size_t>(items.size() * 2, 2)), kEmpty), mask_(slots_.size() - 1) {
    for (size_t position = 0; position < items.size(); ++position) {
      size_t slot = slot_of(texts.view(items[position].image_id));
      while (slots_[slot] != kEmpty) slot = (slot + 1) & mask_;
      slots_[slot] = static_cast<uint32_t>(position);
    }
  }

  PendingItem* find(const TextBuffer& texts, std::vector<PendingItem>& items, std::string_view image_id) const {
    for (size_t slot = slot_of(image_id); slots_[slot] != kEmpty; slot = (slot + 1) & mask_) {
      PendingItem& pending = items[slots_[slot]];
      if (texts.view(pending.image_id) == image_id) return &pending;
    }
    return nullptr;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  size_t slot_of(std::string_view id) const { return std::hash<std::string_view>{}(id) & mask_; }

  std::vector<uint32_t> slots_;
  size_t mask_;
};

void text_member(pairing::CompactJsonWriter& out, std::string_view key, std::string_view text) {
  out.key(key);
  out.string(text);
}

// Writes the member `pending` of the overview object: one object per item, in their order, each
// {"imageId", "filename", "action", "destination", "applicable"}, and "waiting": true for a decision
// whose photo an earlier, unsettled change holds (left out otherwise, as most are).
void collect_pending_items(pairing::CompactJsonWriter& out, const TextBuffer& texts,
                           const std::vector<PendingItem>& items) {
  DestinationNames names;
  out.key("pending");
  out.begin_array();
  for (const PendingItem& pending : items) {
    out.begin_object();
    text_member(out, "imageId", texts.view(pending.image_id));
    text_member(out, "filename", pending.filename.present() ? texts.view(pending.filename) : kUnknownPhotoName);
    text_member(out, "action", pairing::decision_action_word(pending.action));
    out.key("destination");
    const std::optional<std::string>* destination =
        pending.destination_id.present() ? &names.of(texts.view(pending.destination_id)) : nullptr;
    if (destination != nullptr && destination->has_value()) {
      out.string(**destination);
    } else {
      out.null();
    }
    // Applying it changes a file: a delete, or a decision with a destination.
    out.key("applicable");
    out.boolean(pending.action == pairing::DecisionAction::Delete || pending.destination_id.present());
    if (pending.waiting) {
      out.key("waiting");
      out.boolean(true);
    }
    out.end_object();
  }
  out.end_array();
}

// The room the reply takes: the copied texts with their escapes seldom grow by more than the
// fixed part of each entry.
constexpr size_t kEntryFrame = 112;

// The members before the destinations: the session's ids, name, revision and item count, what is
// true of the folder ("state") and how many of its decisions are kept aside.
void write_overview_head(pairing::CompactJsonWriter& out, const std::string& id, std::string_view folder_name,
                         uint64_t revision, uint64_t image_count, FolderPresence presence, uint64_t kept_aside) {
  text_member(out, "sessionId", review_session_id(id));
  text_member(out, "folderId", id);
  text_member(out, "folderName", folder_name);
  out.key("revision");
  out.u64(revision);
  out.key("imageCount");
  out.u64(image_count);
  text_member(out, "state", folder_presence_word(presence));
  out.key("keptAside");
  out.u64(kept_aside);
}

// The overview of a folder that is not in place: its name and what is true of it, no items, no
// destinations and no decisions.
SessionCommandResult<std::string> write_unavailable_overview(DesktopWorkspace& workspace, const std::string& id,
                                                             FolderPresence presence) {
  std::string folder_name;
  {
    auto browser = BRISVALE_TRY_MAP(lock_workspace(workspace.browser), session_command_error_from_workspace);
    const auto folder = browser->folders.find(id);
    if (folder == browser->folders.end()) return std::unexpected(folder_not_open());
    folder_name = folder->second.listing.name;
  }
  uint64_t revision = 0;
  {
    auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), session_command_error_from_workspace);
    const auto found = sessions->find(id);
    if (found == sessions->end()) return std::unexpected(folder_not_open());
    revision = found->second.revision;
  }
  pairing::CompactJsonWriter out;
  out.begin_object();
  write_overview_head(out, id, folder_name, revision, 0, presence, 0);
  write_named_items(out, "destinations", {});
  out.key("pending");
  out.begin_array();
  out.end_array();
  out.end_object();
  return out.take();
}

}  // namespace

SessionCommandResult<std::string> build_session_overview(DesktopWorkspace& workspace, std::string_view folder_id) {
  const std::string id(folder_id);
  const auto root = find_open_folder(workspace, folder_id);
  if (!root) return std::unexpected(folder_not_open());
  // A folder whose drive went away, or whose place another drive took, shows none of its review:
  // what its path names now is not what the decisions were made on.
  const FolderPresence presence = presence_of(workspace, id, *root);
  if (presence != FolderPresence::InPlace) return write_unavailable_overview(workspace, id, presence);
  const uint64_t kept_aside =
      BRISVALE_TRY_MAP(kept_aside_count(workspace, id), session_command_error_from_review);
  // The photos an unsettled change holds: one journal read for the folder. A read that fails
  // fails the overview, which would otherwise show as ready a decision that the apply holds.
  const HeldPhotos held =
      BRISVALE_TRY_MAP(read_held_photos(workspace, id, *root), session_command_error_from_unsettled);

  TextBuffer texts;
  std::vector<PendingItem> items;
  uint64_t revision = 0;
  {
    auto sessions = BRISVALE_TRY_MAP(lock_workspace(workspace.sessions), session_command_error_from_workspace);
    const auto found = sessions->find(id);
    if (found == sessions->end()) return std::unexpected(folder_not_open());
    const ReviewSession& session = found->second;
    revision = session.revision;
    items.reserve(session.decisions.size());
    texts.reserve(session.decisions.size() * 64);
    for (const auto& [image_id, decision] : session.decisions) {
      PendingItem pending;
      pending.image_id = texts.add(image_id);
      if (decision.destination) pending.destination_id = texts.add(decision.destination->id);
      pending.action = decision.action;
      items.push_back(pending);
    }
  }

  std::string folder_name;
  uint64_t image_count = 0;
  const ItemIndex index(texts, items);
  {
    auto browser = BRISVALE_TRY_MAP(lock_workspace(workspace.browser), session_command_error_from_workspace);
    const auto folder = browser->folders.find(id);
    if (folder == browser->folders.end()) return std::unexpected(folder_not_open());
    const desktop::OpenFolder& open = folder->second;
    folder_name = open.listing.name;
    image_count = open.listing.items.size();
    // The listing is walked in its order, so that its items are read one after the other; the
    // first listed item of an id names it, as the id-to-path map does.
    for (const desktop::MediaItem& item : open.listing.items) {
      PendingItem* pending = index.find(texts, items, item.id);
      if (pending == nullptr || pending->filename.present()) continue;
      pending->filename = texts.add(item.name);
      if (!held.empty()) pending->waiting = held.holds_listed(item.id, item.size);
    }
  }
  // A decision whose photo the listing does not hold waits as well when a change holds its photo.
  if (!held.empty()) {
    for (PendingItem& pending : items) {
      if (!pending.filename.present()) pending.waiting = held.holds_listed(texts.view(pending.image_id), std::nullopt);
    }
  }

  const std::vector<DestinationPair> destinations = list_destination_folders(*root);
  pairing::CompactJsonWriter out;
  out.reserve(texts.size() + items.size() * kEntryFrame + 1024);
  out.begin_object();
  write_overview_head(out, id, folder_name, revision, image_count, FolderPresence::InPlace, kept_aside);
  std::vector<NamedItem> destination_items;
  destination_items.reserve(destinations.size());
  for (const DestinationPair& pair : destinations) destination_items.push_back(NamedItem{pair.id, pair.name});
  write_named_items(out, "destinations", destination_items);
  collect_pending_items(out, texts, items);
  out.end_object();
  return out.take();
}

}  // namespace brisvale::app
