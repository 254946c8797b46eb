// The tool table in other vendors' function-calling shapes, for models that
// do not speak MCP (`zelvane tools --format ...`). Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tools/table.h"

namespace zelvane::tools {

enum class ToolFormat { kOpenai, kAnthropic, kGemini };

// The format a word names, ASCII letters compared without case: "openai",
// "anthropic" or "gemini"; nothing for any other word, the empty one too.
std::optional<ToolFormat> parse_tool_format(std::string_view word);

// Appends one object per definition, in order: {"type": "function", "name",
// "description", "parameters"}, {"name", "description", "input_schema"} and
// {"name", "description", "parameters"}. The schema is copied unchanged.
void openai_tool_entries(const std::vector<ToolDefinition>& definitions, Json& out);
void anthropic_tool_entries(const std::vector<ToolDefinition>& definitions, Json& out);
void gemini_function_declarations(const std::vector<ToolDefinition>& definitions, Json& out);

// The whole document: an array for openai and anthropic, an object with the
// single key "functionDeclarations" for gemini.
Json vendor_tool_list(const std::vector<ToolDefinition>& definitions, ToolFormat format);

}  // namespace zelvane::tools
