#include "app/records/command_records.h"

#include <type_traits>

namespace brisvale::app {
namespace {

void text_member(pairing::CompactJsonWriter& out, std::string_view key, std::string_view text) {
  out.key(key);
  out.string(text);
}

void u64_member(pairing::CompactJsonWriter& out, std::string_view key, uint64_t n) {
  out.key(key);
  out.u64(n);
}

void bool_member(pairing::CompactJsonWriter& out, std::string_view key, bool b) {
  out.key(key);
  out.boolean(b);
}

// An optional member is written as null when it has no value, never left out.
template <typename T>
void optional_member(pairing::CompactJsonWriter& out, std::string_view key, const std::optional<T>& value) {
  out.key(key);
  if (!value) {
    out.null();
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(*value);
  } else {
    out.u64(*value);
  }
}

// An array of {"id", <name key>} objects: the images of a folder, or named items.
template <typename Item>
void id_name_array(pairing::CompactJsonWriter& out, const std::vector<Item>& items, std::string_view name_key,
                   std::string Item::*name) {
  out.begin_array();
  for (const Item& item : items) {
    out.begin_object();
    text_member(out, "id", item.id);
    text_member(out, name_key, item.*name);
    out.end_object();
  }
  out.end_array();
}

bool is_applicable(const pairing::PendingDecision& decision) {
  return decision.action == pairing::DecisionAction::Delete || decision.destination.has_value();
}

}  // namespace

FolderView collect_folder_views(desktop::FolderListing listing) {
  FolderView view{std::move(listing.id), std::move(listing.name), {}, listing.skipped, listing.truncated};
  view.images.reserve(listing.items.size());
  for (desktop::MediaItem& item : listing.items) view.images.push_back(ImageEntry{std::move(item.id), std::move(item.name)});
  return view;
}

SessionOverview collect_pending_items(ReviewOverview overview) {
  SessionOverview out{std::move(overview.session_id), std::move(overview.folder_id), std::move(overview.folder_name),
                      overview.revision, overview.image_count, {}, {}};
  out.destinations.reserve(overview.destinations.size());
  for (auto& [id, name] : overview.destinations) out.destinations.push_back(NamedItem{std::move(id), std::move(name)});
  out.pending.reserve(overview.pending.size());
  for (PendingEntry& entry : overview.pending) {
    out.pending.push_back(PendingItem{std::move(entry.image_id), std::move(entry.filename),
                                      pairing::decision_action_word(entry.decision.action),
                                      std::move(entry.destination_name), is_applicable(entry.decision)});
  }
  return out;
}

void write_folder_listing(const FolderView& view, pairing::CompactJsonWriter& out) {
  out.begin_object();
  text_member(out, "id", view.id);
  text_member(out, "name", view.name);
  out.key("images");
  id_name_array(out, view.images, "filename", &ImageEntry::filename);
  u64_member(out, "skipped", view.skipped);
  bool_member(out, "truncated", view.truncated);
  out.end_object();
}

void write_named_items(pairing::CompactJsonWriter& object, std::string_view key, const std::vector<NamedItem>& items) {
  object.key(key);
  id_name_array(object, items, "name", &NamedItem::name);
}

std::string write_session_overview(const SessionOverview& overview) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  text_member(out, "sessionId", overview.session_id);
  text_member(out, "folderId", overview.folder_id);
  text_member(out, "folderName", overview.folder_name);
  u64_member(out, "revision", overview.revision);
  u64_member(out, "imageCount", overview.image_count);
  write_named_items(out, "destinations", overview.destinations);
  out.key("pending");
  out.begin_array();
  for (const PendingItem& item : overview.pending) {
    out.begin_object();
    text_member(out, "imageId", item.image_id);
    text_member(out, "filename", item.filename);
    text_member(out, "action", item.action);
    optional_member(out, "destination", item.destination);
    bool_member(out, "applicable", item.applicable);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return out.take();
}

std::string write_operation_outcome(ActionOutcome outcome) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  text_member(out, "status", outcome.status);
  text_member(out, "message", outcome.message);
  out.end_object();
  return out.take();
}

std::string write_pairing_status(const pairing::PairingStatus& status) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  bool_member(out, "running", status.running);
  optional_member(out, "bindAddress", status.bind_address);
  optional_member(out, "port", status.port);
  text_member(out, "fingerprint", status.fingerprint);
  bool_member(out, "loopbackOnly", status.loopback_only);
  optional_member(out, "suggestedAddress", status.suggested_address);
  out.end_object();
  return out.take();
}

}  // namespace brisvale::app
