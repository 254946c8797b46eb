// Position-keeping edits of JSON and JSONC text: each operation changes one
// place (a member or element added, replaced or removed) and leaves every
// other byte as it was, comments and line ends included. Positions come from
// a scan of the same text (clients/jsonc.h); after an edit the caller scans
// the new text again. Added lines end with the text's own line break. A
// UTF-8 byte-order mark before the top-level object is accepted and kept.
// Also the indent unit of a text and the indented rendering of a value.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/jsonc.h"
#include "zelvane/result.h"

namespace zelvane::clients {

using Json = nlohmann::ordered_json;

struct ListScan {
  size_t open = 0;
  size_t close = 0;
  std::vector<ValueSpan> elements;
  bool trailing_comma = false;
  size_t comma = 0;  // meaningful only with trailing_comma
};

// The text of one indentation level: the leading spaces of the first line
// that starts with a space, one tab when that line starts with a tab, else
// two spaces (lines split at LF, a CR before it ignored).
std::string indent_unit_of(std::string_view text);

// The first member whose key is exactly "zelvane", or nothing.
const ObjectMember* is_own_server_name(const std::vector<ObjectMember>& members);

// The one member named `key`, or nothing. Two or more are refused, since the
// clients (like JSON.parse) read the last one while an edit would change the
// first: "this file has `{key}` more than once (at bytes {} and {}), so
// Zelvane will not touch it; fix it by hand".
Result<const ObjectMember*, std::string> sole_member(const ObjectScan& object, std::string_view key);

// "\r\n" when the text holds one anywhere, else "\n".
std::string_view line_break_of(std::string_view text);

// Appends `value` indented by `unit` a level: non-empty containers one member
// or element a line, "{}" and "[]" when empty. Fails with the error's text
// when a string is not valid UTF-8.
Status<std::string> write_json_pretty(const Json& value, std::string& out, std::string_view unit);

// The one object the whole text is; "this file's top level is not a JSON
// object", "this file has text after its top-level object" or a reader refusal.
Result<ObjectScan, std::string> read_top_object(std::string_view text);
// The same, but text after the object is refused in the reader's form:
// "... text after the top-level object at byte {}".
Result<ObjectScan, std::string> read_top_object_strict(std::string_view text);
// The list at `pos`: "expected a list", "an unclosed list", "expected `,` or
// `]` in a list", or a reader refusal.
Result<ListScan, std::string> read_list_at(std::string_view text, size_t pos);
// The value of a JSONC fragment, or nothing.
std::optional<Json> parse_fragment(std::string_view text);
// `value` as write_json_pretty writes it, every line after the first preceded
// by `line_break` and `indent`, no final line break; or "cannot write the
// updated JSON: {}" / "the updated JSON is not UTF-8: {}".
Result<std::string, std::string> render_json_indented(const Json& value, std::string_view unit,
                                                      std::string_view indent, std::string_view line_break = "\n");

Result<std::string, std::string> insert_member(std::string_view text, const ObjectScan& object,
                                               std::string_view key, const Json& value, std::string_view unit);
Result<std::string, std::string> append_element(std::string_view text, const ListScan& list, const Json& value,
                                                std::string_view unit);
Result<std::string, std::string> replace_element(std::string_view text, ValueSpan span, const Json& value,
                                                 std::string_view unit);
std::string remove_member(std::string_view text, const ObjectScan& object, size_t index);
// `list` holds at least two elements.
std::string remove_element(std::string_view text, const ListScan& list, size_t index);

}  // namespace zelvane::clients
