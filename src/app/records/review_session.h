// ReviewSession: the revision and pending decisions of one open folder's review, the value of
// the workspace's sessions map (keyed by folder id).
//
// The revision is 1 when nothing is stored for the folder and grows by one with every stored
// change; a change is written to the folder memory first and made here only after that write
// succeeded. Decisions are ordered by the bytes of their image ids, and every key equals its
// decision's own image id.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "app/records/decision_map.h"

namespace brisvale::app {

struct ReviewSession {
  uint64_t revision = 1;
  DecisionMap decisions;
  bool operator==(const ReviewSession&) const = default;
};

using ReviewSessions = std::unordered_map<std::string, ReviewSession>;

// Whether applying the decision changes its photo: a delete, or a keep into a destination folder.
// A skip, and a keep where the photo is, plan nothing.
inline bool decision_changes_photo(const pairing::PendingDecision& decision) {
  if (decision.action == pairing::DecisionAction::Skip) return false;
  return decision.action == pairing::DecisionAction::Delete || decision.destination.has_value();
}

// The phone's name of a folder's session: "session-" and the folder id.
std::string review_session_id(const std::string& folder_id);

}  // namespace brisvale::app
