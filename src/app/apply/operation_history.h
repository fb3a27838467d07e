// The History screen's list: the 200 newest history rows joined with the journal (state, outcome,
// undo receipt) and the open folders, newest first; and the written form of one entry.
//
// A change that never ran (its approval or claim could not be written) is left out when no run
// will ever take it up: its batch is a desktop one or its approval has finished, and it is not
// being applied. It is waiting for nothing, and its decision is still in the review. So is one
// that has not run, or was released to run again, once a later change of the same photo applied.
//
// The listing is all or nothing: a history or journal failure gives one sentence and no list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/workspace/workspace.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::app {

inline constexpr int64_t kHistoryListLimit = 200;

struct OperationEntry {
  std::string id;  // the journal id
  std::string operation_id;
  std::string filename;
  std::string kind;
  std::optional<std::string> destination;
  std::string origin;
  std::string state;
  bool undone = false;
  std::optional<std::string> folder_name;
  std::optional<std::string> detail;
  std::optional<std::string> trash_location;
  bool can_undo = false;
  bool can_reconcile = false;
  int64_t created_at = 0;
  std::optional<int64_t> completed_at;
  bool operator==(const OperationEntry&) const = default;
};

std::expected<std::vector<OperationEntry>, std::string> list_operation_history(DesktopWorkspace& workspace);

// Writes the entry as the next value: {"id","operationId","filename","kind","destination",
// "origin","state","undone","folderName","detail","trashLocation","canUndo","canReconcile",
// "createdAt","completedAt"}, absent values as null.
void write_operation_entry(pairing::CompactJsonWriter& writer, const OperationEntry& entry);

}  // namespace brisvale::app
