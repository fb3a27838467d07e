// Test support: a clock that runs an action whenever it is read, so that a test can act from
// inside a store call (the store reads the clock while it checks a credential). Header only.
#pragma once

#include <functional>

#include "platform/clock.h"

namespace brisvale::pairing::test_support {

class HookClock final : public platform::Clock {
 public:
  int64_t now() const override {
    if (hook) hook();
    return 1'700'000'000;
  }
  std::function<void()> hook;
};

}  // namespace brisvale::pairing::test_support
