#include "app/records/command_records.h"

namespace brisvale::app {
namespace {

void optional_string(pairing::CompactJsonWriter& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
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
  out.key("id");
  out.string(view.id);
  out.key("name");
  out.string(view.name);
  out.key("images");
  out.begin_array();
  for (const ImageEntry& image : view.images) {
    out.begin_object();
    out.key("id");
    out.string(image.id);
    out.key("filename");
    out.string(image.filename);
    out.end_object();
  }
  out.end_array();
  out.key("skipped");
  out.u64(view.skipped);
  out.key("truncated");
  out.boolean(view.truncated);
  out.end_object();
}

void write_named_items(pairing::CompactJsonWriter& object, std::string_view key, const std::vector<NamedItem>& items) {
  object.key(key);
  object.begin_array();
  for (const NamedItem& item : items) {
    object.begin_object();
    object.key("id");
    object.string(item.id);
    object.key("name");
    object.string(item.name);
    object.end_object();
  }
  object.end_array();
}

std::string write_session_overview(const SessionOverview& overview) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  out.key("sessionId");
  out.string(overview.session_id);
  out.key("folderId");
  out.string(overview.folder_id);
  out.key("folderName");
  out.string(overview.folder_name);
  out.key("revision");
  out.u64(overview.revision);
  out.key("imageCount");
  out.u64(overview.image_count);
  write_named_items(out, "destinations", overview.destinations);
  out.key("pending");
  out.begin_array();
  for (const PendingItem& item : overview.pending) {
    out.begin_object();
    out.key("imageId");
    out.string(item.image_id);
    out.key("filename");
    out.string(item.filename);
    out.key("action");
    out.string(item.action);
    out.key("destination");
    optional_string(out, item.destination);
    out.key("applicable");
    out.boolean(item.applicable);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return out.take();
}

std::string write_operation_outcome(ActionOutcome outcome) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  out.key("status");
  out.string(outcome.status);
  out.key("message");
  out.string(outcome.message);
  out.end_object();
  return out.take();
}

std::string write_pairing_status(PairingStatus status) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  out.key("running");
  out.boolean(status.running);
  out.key("bindAddress");
  optional_string(out, status.bind_address);
  out.key("port");
  if (status.port) {
    out.u64(*status.port);
  } else {
    out.null();
  }
  out.key("fingerprint");
  out.string(status.fingerprint);
  out.key("loopbackOnly");
  out.boolean(status.loopback_only);
  out.key("suggestedAddress");
  optional_string(out, status.suggested_address);
  out.end_object();
  return out.take();
}

}  // namespace brisvale::app
