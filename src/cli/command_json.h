// The JSON form of a command: the writer (`command_serialize`) and the
// reader (`command_deserialize`) of `Command` and of everything nested in
// it. Pure functions; any thread may call them.
//
// A variant without fields is the string of its name ("Branches"); a variant
// with fields is an object with one key, the variant's name, holding an
// object of its fields in declaration order.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "json/error.h"
#include "json/reader.h"

namespace zelvane {

nlohmann::ordered_json command_serialize(const Command& command);
nlohmann::ordered_json task_action_serialize(const TaskAction& action);
nlohmann::ordered_json plan_action_serialize(const PlanAction& action);
nlohmann::ordered_json autopilot_action_serialize(const AutopilotAction& action);
// The acceptance record as the task tool's `acceptance` argument carries it.
nlohmann::ordered_json acceptance_serialize(const Acceptance& acceptance);

// Readers: each takes the reader positioned before a value and leaves it
// just after the value. Refusals use the record readers' texts; positions are
// stamped as the JSON reader does.
Result<Command, JsonError> command_deserialize(JsonReader& r);
Result<TaskAction, JsonError> task_action_deserialize(JsonReader& r);
Result<PlanAction, JsonError> plan_action_deserialize(JsonReader& r);
Result<AutopilotAction, JsonError> autopilot_action_deserialize(JsonReader& r);
// One whole text holding a command and nothing else but white space.
Result<Command, JsonError> command_from_json_text(std::string_view text);

}  // namespace zelvane
