// OperationOutput: what the store-operation executor gives back for one
// operation, as the printing step and the renderers receive it. A plain
// value; any thread may copy it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvane {

struct OperationOutput {
  // The executor's own text, one printed line each, without line ends.
  std::vector<std::string> lines;
  // The operation's result (an object whose first member is "op").
  nlohmann::ordered_json json;
};

}  // namespace zelvane
