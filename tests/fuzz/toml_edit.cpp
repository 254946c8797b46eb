// Fuzz target: the format-keeping TOML editor over arbitrary bytes. Every edit
// of a document that parses either is refused with a text or leaves a text
// that parses again and holds what the edit put there; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "persist/autopilot_file.h"
#include "toml/editor.h"
#include "toml/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvane::toml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto editor = TomlEditor::parse(text);
  if (!editor.ok()) return 0;

  auto switched = zelvane::set_autopilot_enabled(text, size % 2 == 0);
  if (switched.ok() && !parse_toml_document(*switched).ok()) std::abort();

  const std::vector<std::string> path = {"mcp_servers", "zelvane"};
  const std::vector<WriteValue::Member> members = {
      {"command", WriteValue::of_string("zelvane")},
      {"args", WriteValue::of_array({WriteValue::of_string("mcp")})}};
  (void)editor->table_lines(path);
  if (editor->set_table(path, members).ok()) {
    auto again = parse_toml_document(editor->text());
    if (!again.ok()) std::abort();
    const PathItem item = editor->lookup(path);
    if (!item.node || !node_holds(*item.node, WriteValue::of_table(members))) std::abort();
  }
  return 0;
}
