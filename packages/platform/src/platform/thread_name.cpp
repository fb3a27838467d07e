/*
 * Cuts the name to 15 bytes, because Linux refuses a longer one instead of shortening it.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace brisvale::platform {

void set_current_thread_name(std::string_view name) {
  const std::string kept(name.substr(0, 15));
  (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace brisvale::platform
