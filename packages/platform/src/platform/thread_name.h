// Names the calling thread as tools (ps, top, /proc/<pid>/task/<tid>/comm) show it.
#pragma once

#include <string_view>

namespace brisvale::platform {

// At most 15 bytes are kept; a failure is ignored (the name is only for people).
void set_current_thread_name(std::string_view name);

}  // namespace brisvale::platform
