// The answers of undo and reconciliation: the undo engine's result, and (from action_outcome.h)
// the status-and-sentence record that the window's undo and reconcile commands return.
#pragma once

#include <string>
#include <variant>

#include "app/records/action_outcome.h"

namespace brisvale::app {

// The change was reversed (or found already reversed) and this receipt was recorded.
struct Undone {
  std::string receipt;
  bool operator==(const Undone&) const = default;
};
// The journal already held this receipt for the operation; nothing was done now.
struct AlreadyUndone {
  std::string receipt;
  bool operator==(const AlreadyUndone&) const = default;
};
// Undo is not possible; nothing was changed.
struct Refused {
  std::string reason;
  bool operator==(const Refused&) const = default;
};

using UndoResult = std::variant<Undone, AlreadyUndone, Refused>;

}  // namespace brisvale::app
