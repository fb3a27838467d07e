// ActionOutcome: the result of undoing or reconciling one change, a fixed snake_case status
// and one sentence for a person, written as {"status","message"} in this order.
#pragma once

#include <string>

namespace brisvale::app {

struct ActionOutcome {
  std::string status;
  std::string message;
  bool operator==(const ActionOutcome&) const = default;
};

}  // namespace brisvale::app
