// The JSON form of a command: the writer (`command_serialize`) and the
// reader (`command_deserialize`) of `Command` and of everything nested in
// it. Pure functions; any thread may call them.
//
// A variant without fields is the string of its name ("Branches"); a variant
// with fields is an object with one key, the variant's name, holding an
// object of its fields in declaration order.
#pragma once

#include <nlohmann/json.hpp>

#include "cli/command.h"

namespace zelvane {

nlohmann::ordered_json command_serialize(const Command& command);
nlohmann::ordered_json task_action_serialize(const TaskAction& action);
nlohmann::ordered_json plan_action_serialize(const PlanAction& action);
nlohmann::ordered_json autopilot_action_serialize(const AutopilotAction& action);
nlohmann::ordered_json persist_args_serialize(const PersistArgs& persist);
nlohmann::ordered_json acceptance_serialize(const Acceptance& acceptance);
nlohmann::ordered_json plan_task_serialize(const PlanTask& task);

}  // namespace zelvane
