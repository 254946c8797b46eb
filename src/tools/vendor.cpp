// Vendor shapes of the tool table.
#include "tools/vendor.h"

#include <string>

namespace zelvane::tools {
namespace {

// One tool's object: an optional leading "type", then name, description and
// the schema under `schema_key`.
void append_entries(const std::vector<ToolDefinition>& definitions, Json& out, bool typed,
                    const char* schema_key) {
  for (const auto& d : definitions) {
    Json entry = Json::object();
    // Absent rather than null or false when typed is false, so the other two shapes have no such
    // key.
    if (typed) entry["type"] = "function";
    entry["name"] = std::string(d.name);
    entry["description"] = d.description;
    entry[schema_key] = d.input_schema;
    // Adds to what out already holds; nothing is cleared first.
    out.push_back(std::move(entry));
  }
}

}  // namespace

std::optional<ToolFormat> parse_tool_format(std::string_view word) {
  std::string lower(word);
  // Only the bytes A to Z change, whatever the locale: 'O' becomes 'o', so "OpenAI" matches
  // "openai". Spaces are not trimmed.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "openai") return ToolFormat::kOpenai;
  if (lower == "anthropic") return ToolFormat::kAnthropic;
  if (lower == "gemini") return ToolFormat::kGemini;
  return std::nullopt;
}

void openai_tool_entries(const std::vector<ToolDefinition>& definitions, Json& out) {
  append_entries(definitions, out, true, "parameters");
}

void anthropic_tool_entries(const std::vector<ToolDefinition>& definitions, Json& out) {
  append_entries(definitions, out, false, "input_schema");
}

void gemini_function_declarations(const std::vector<ToolDefinition>& definitions, Json& out) {
  // Same schema key as the openai shape, but without the leading type.
  append_entries(definitions, out, false, "parameters");
}

Json vendor_tool_list(const std::vector<ToolDefinition>& definitions, ToolFormat format) {
  // Starts as an array, so an empty table gives an empty array.
  Json list = Json::array();
  switch (format) {
    case ToolFormat::kOpenai:
      openai_tool_entries(definitions, list);
      return list;
    case ToolFormat::kAnthropic:
      anthropic_tool_entries(definitions, list);
      return list;
    case ToolFormat::kGemini:
      // Leaves the switch instead of returning, because this format needs its list wrapped. Two
      // definitions give an object whose single key holds an array of two, where the other formats
      // return that array itself.
      break;
  }
  gemini_function_declarations(definitions, list);
  Json document = Json::object();
  document["functionDeclarations"] = std::move(list);
  return document;
}

}  // namespace zelvane::tools
