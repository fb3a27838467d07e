/*
 * Builds the phone's reply objects from a session's stored decisions. A request passes the folder
 * check, then the session lookup, and then splits by kind into a fixed first stretch or a
 * caller-chosen page. Both kinds share the same head fields and the same range writer, which
 * expects its end already cut to the number of decisions.
 */
#include "app/views/session_views.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "app/records/review_records.h"
#include "app/records/review_session.h"
#include "app/workspace/open_folders.h"
#include "pairing/protocol/record_values.h"

namespace brisvale::app {
namespace {

// Tests the room left before adding, since the sum itself would wrap. With a cursor of max - 50
// and a limit of 100, a wrapped sum would be 49 and would send the phone back to the start.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

pairing::JsonObject reply_head(std::string_view type, const std::string& folder_id, const ReviewSession& session) {
  pairing::JsonObject object;
  object.put("type", pairing::JsonValue(type));
  object.put("sessionId", pairing::JsonValue(review_session_id(folder_id)));
  source_ref_to_value(object, pairing::SourceRef{pairing::SourceKind::Computer, folder_id});
  object.put("revision", pairing::JsonValue::u64(session.revision));
  return object;
}

// The decisions at positions [first, end) of the session's image-id order.
pairing::JsonArray decision_values(const ReviewSession& session, uint64_t first, uint64_t end) {
  pairing::JsonArray values;
  // Covers a cursor at or past the end; otherwise the unsigned end - first would wrap to a huge
  // reservation.
  if (first >= end) return values;
  values.reserve(end - first);
  auto it = session.decisions.nth(first);
  for (uint64_t i = first; i < end; ++i, ++it) values.push_back(pending_decision_to_value(it->second));
  return values;
}

}  // namespace

std::optional<pairing::JsonValue> build_decisions_reply(DesktopWorkspace& workspace, std::string_view folder_id,
                                                        std::string_view kind, std::optional<DecisionPage> page) {
  if (!find_folder_in_place(workspace, folder_id)) return std::nullopt;
  auto sessions = workspace.sessions.lock();
  if (!sessions) return std::nullopt;
  const std::string id(folder_id);
  const auto found = (*sessions)->find(id);
  if (found == (*sessions)->end()) return std::nullopt;
  const ReviewSession& session = found->second;
  const uint64_t total = session.decisions.size();

  if (kind == "session") {
    pairing::JsonObject object = reply_head("session", id, session);
    object.put("decisions", decision_values(session, 0, std::min<uint64_t>(total, kMaxResumeDecisions)));
    return pairing::JsonValue(std::move(object));
  }
  // Checked only after the session kind has returned, which is why that kind needs no page.
  if (!page) return std::nullopt;
  // With 250 decisions, cursor 200 and limit 100, reach is 300: the page is cut to positions 200
  // to 249 and nextCursor is null. Cursor 100 gives reach 200 and nextCursor "200".
  const uint64_t reach = saturating_add(page->cursor, page->limit);
  pairing::JsonObject object = reply_head("decisions", id, session);
  object.put("decisions", decision_values(session, page->cursor, std::min(reach, total)));
  object.put("nextCursor", reach < total ? pairing::JsonValue(std::to_string(reach)) : pairing::JsonValue(nullptr));
  return pairing::JsonValue(std::move(object));
}

}  // namespace brisvale::app
