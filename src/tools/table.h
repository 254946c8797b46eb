// The tool table: the MCP tools an agent sees, each with its name, title,
// description and the JSON Schema of its arguments, in the order of every
// listing (`tools/list`, the vendor formats, the unknown-tool error). The
// texts are the tools' contract with the agent, kept byte for byte. Each
// comes from its tool's declaration (tool_rows.h); the functions copy them.
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvane::tools {

using Json = nlohmann::ordered_json;

struct ToolDefinition {
  std::string_view name;   // zelvane_<verb>
  std::string_view title;  // a short title for people
  std::string description;
  Json input_schema;  // {"type": "object", "properties", "required"}
};

// The tools in table order, `zelvane_put` first.
std::vector<ToolDefinition> tool_definitions();

// The entry named exactly `name` (byte for byte), or nothing.
std::optional<ToolDefinition> find_tool(std::string_view name);

// The names in table order.
std::vector<std::string_view> tool_names();

// The schema builders. Each copies what it is given.
using PropertyList = std::vector<std::pair<std::string_view, Json>>;
using RequiredList = std::vector<std::string_view>;
Json string_property(std::string_view description);
Json boolean_property(std::string_view description);
Json integer_property(std::string_view description);
Json number_property(std::string_view description);
Json object_property(std::string_view description);
Json enum_property(std::string_view description, const std::vector<std::string_view>& words);
Json number_array_property(std::string_view description);
Json string_array_property(std::string_view description);
Json object_array_property(std::string_view description, const PropertyList& properties,
                           const RequiredList& required);
Json object_schema(const PropertyList& properties, const RequiredList& required);

}  // namespace zelvane::tools
