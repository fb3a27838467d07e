// Repeating a system call that a signal interrupted.
#pragma once

#include <cerrno>
#include <utility>

namespace brisvale::platform {

// Calls `call` until it returns anything but -1 with errno EINTR, and returns that result; errno
// is left as the last call set it.
template <typename Call>
auto retry_on_eintr(Call&& call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace brisvale::platform
