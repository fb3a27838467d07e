// Read-only views of open folders and their review sessions for the phone side: a folder as a
// session offered to the phone, and the phone's "session" and "decisions" reply objects. The
// open-folder lookups by id and by root text are open_folders.h's.
//
// None of them takes the workspace lock or fails: a poisoned mutex, a closed folder or a missing
// session answers nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/workspace/workspace.h"
#include "pairing/protocol/records.h"
#include "pairing/protocol/json_value.h"

namespace brisvale::app {

// The folder as a review session offered to the phone: its session id, its computer source, the
// display name cut to what the phone shows, and at most 32 destinations. Nothing when the folder
// is not open or the name cannot be shown.
std::optional<pairing::DiscoveredSession> describe_session(DesktopWorkspace& workspace, std::string_view folder_id,
                                                           std::string_view display_name);

// A page of a session's decisions in image-id order: the index of the first one and how many.
struct DecisionPage {
  uint64_t cursor = 0;
  uint32_t limit = 0;
};

inline constexpr size_t kMaxResumeDecisions = 100;

// The "session" reply object (kind exactly "session": the first 100 decisions, the page
// ignored) or the "decisions" reply object (any other kind: the page's decisions and
// "nextCursor", the decimal text of cursor + limit while that is below the number of decisions,
// else null). Nothing without a session, for a folder that is not in place, or for a decisions
// listing without a page. The sessions
// mutex is held while the object is built, so revision and decisions belong together.
std::optional<pairing::JsonValue> build_decisions_reply(DesktopWorkspace& workspace, std::string_view folder_id,
                                                        std::string_view kind, std::optional<DecisionPage> page);

}  // namespace brisvale::app
