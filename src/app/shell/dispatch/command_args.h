// Reading a command's JSON arguments, one by one in table order, each by its key.
//
// The first argument that cannot be read ends the reading with its sentence:
//   missing required key, or arguments that are not a JSON object (KEY is then the first
//   argument's, required or optional):
//     "invalid args `KEY` for command `NAME`: command NAME missing required key KEY"
//   a value of the wrong JSON type or range:
//     "invalid args `KEY` for command `NAME`: invalid type: integer `5`, expected a string"
//   a raw byte payload:
//     "invalid args `KEY` for command `NAME`: command NAME expected a value for key KEY but the
//      IPC call used a bytes payload"
// Keys that no argument names are ignored. A command without JSON arguments never looks at the
// payload.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/shell/dispatch/command_table.h"
#include "app/shell/dispatch/invocation.h"
#include "pairing/protocol/json_value.h"

namespace brisvale::app {

std::expected<std::vector<ArgValue>, std::string> read_command_args(const CommandSpec& spec,
                                                                    const InvokePayload& payload);

// How a JSON value is named in a type mismatch: "integer `5`", "string \"x\"", "null", ...
std::string describe_json_value(const pairing::JsonValue& value);

}  // namespace brisvale::app
