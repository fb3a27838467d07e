// For tests that need a second filesystem (they use /dev/shm): skipped where it is missing, except
// in CI (CI=true), where a silent skip would hide that the cross-filesystem paths went untested.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace brisvale::platform::test_support {

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace brisvale::platform::test_support

// Ends the test unless `available`: a failure in CI, a skip elsewhere.
#define BRISVALE_NEED_SECOND_FILESYSTEM(available)                                   \
  do {                                                                               \
    if (!(available)) {                                                              \
      if (::brisvale::platform::test_support::running_in_ci()) {                     \
        FAIL() << "no second filesystem (/dev/shm), which CI must provide";          \
      }                                                                              \
      GTEST_SKIP() << "no second filesystem (/dev/shm)";                             \
    }                                                                                \
  } while (false)
