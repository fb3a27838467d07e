/*
 * Converts a desktop listing into a folder view and writes the command records as compact JSON.
 * The member helpers write a key and then its value, so the order of calls in a writer is the
 * order of members in the text. The folder and named-item writers add to a writer the caller owns,
 * while the outcome and pairing writers create their own and return the finished text.
 */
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
  // Only a missing value becomes null: a port of 0 is present and is written as 0. The type is
  // chosen at compile time, so each instantiation holds just the call that fits it.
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
    // The pointer to member lets one loop serve both ImageEntry::filename and NamedItem::name. No
    // items still gives [].
    text_member(out, name_key, item.*name);
    out.end_object();
  }
  out.end_array();
}

}  // namespace

FolderView collect_folder_views(desktop::FolderListing listing) {
  // The kept-aside count stays at its default of 0 here, since nothing in the listing is copied
  // into it; a caller that knows the count sets it afterwards.
  FolderView view{std::move(listing.id), std::move(listing.name), {}, listing.skipped, listing.truncated};
  view.images.reserve(listing.items.size());
  for (desktop::MediaItem& item : listing.items) view.images.push_back(ImageEntry{std::move(item.id), std::move(item.name)});
  return view;
}

void write_folder_listing(const FolderView& view, pairing::CompactJsonWriter& out) {
  out.begin_object();
  text_member(out, "id", view.id);
  text_member(out, "name", view.name);
  out.key("images");
  id_name_array(out, view.images, "filename", &ImageEntry::filename);
  u64_member(out, "skipped", view.skipped);
  bool_member(out, "truncated", view.truncated);
  u64_member(out, "keptAside", view.kept_aside);
  out.end_object();
}

void write_named_items(pairing::CompactJsonWriter& object, std::string_view key, const std::vector<NamedItem>& items) {
  // The caller must have begun the object and ends it itself.
  object.key(key);
  id_name_array(object, items, "name", &NamedItem::name);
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
