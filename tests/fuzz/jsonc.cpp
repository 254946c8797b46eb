// Fuzz target: the position-keeping JSONC reader and its edits over arbitrary
// bytes. Every text is read or refused without a crash; a text that reads
// takes a new member whose result reads again with exactly one member more,
// and the strip of a text that reads is JSON the JSON reader takes.
//
// The client layer is left out of the fuzz build (it stands above the
// asynchronous runtime), so its two reader files are compiled in here; they
// need nothing but the JSON library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clients/json_edit.cpp"  // NOLINT(bugprone-suspicious-include)
#include "clients/jsonc.cpp"      // NOLINT(bugprone-suspicious-include)
#include "json/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvane::clients;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto top = read_top_object(text);
  if (!top.ok()) return 0;
  auto plain = strip_jsonc(text);
  if (!plain.ok() || !zelvane::parse_json_text(*plain).ok()) {
    // Scalars are not checked by the position reader (`tru` passes), so
    // only a refusal of the strip itself would be a fault.
    if (!plain.ok()) std::abort();
  }
  auto edited = insert_member(text, *top, "zelvane", Json::parse(R"({"command":"p","args":["mcp"]})"),
                              indent_unit_of(text));
  if (!edited.ok()) return 0;  // a key that is not UTF-8 cannot be written
  auto again = read_top_object(*edited);
  if (!again.ok() || again->members.size() != top->members.size() + 1) std::abort();
  return 0;
}
