// Tool records of `tools/list`.
#include "mcp/tool_list.h"

namespace zelvane::mcp {

Json to_mcp_tool(const tools::ToolDefinition& definition) {
  Json tool = Json::object();
  tool["name"] = std::string(definition.name);
  tool["title"] = std::string(definition.title);
  tool["description"] = definition.description;
  tool["inputSchema"] = definition.input_schema;
  return tool;
}

Json collect_tool_list(std::vector<tools::ToolDefinition> definitions) {
  Json list = Json::array();
  for (const auto& d : definitions) list.push_back(to_mcp_tool(d));
  return list;
}

}  // namespace zelvane::mcp
