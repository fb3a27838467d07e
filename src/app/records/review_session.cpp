/*
 * Builds session ids from folder ids: "f1" gives "session-f1".
 */
#include "app/records/review_session.h"

namespace brisvale::app {

std::string review_session_id(const std::string& folder_id) { return "session-" + folder_id; }

}  // namespace brisvale::app
