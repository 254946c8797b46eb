// Property: planning our entry into random JSONC (comments, trailing commas,
// CRLF, any indent) leaves every byte outside one splice as it was, and the
// result reads as the original document with the entry at the server map.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <fstream>

#include "clients/server_entry.h"
#include "json/text.h"
#include "test_env.h"

namespace zelvane::clients {
namespace {

// Draws a random document from gen_value, prints it through write_jsonc in a random Style, and
// lets apply_client_entry plan the entry into that text on disk. The same document, kept as Json,
// is walked along the server map to find the expected result or the expected refusal. The planned
// text is then checked twice: parsed against that result, and byte by byte against the text
// before. Documents and server maps share these few keys, so paths often meet existing objects,
// values of the wrong kind or an old `zelvane` member.
const char* const kKeys[] = {"a", "mcp", "servers", "zelvane", "x y"};

struct Style {
  std::string lb;
  std::string unit;
  bool trailing_commas;
  bool comments;
};

// Writes `value` as JSONC in `style`; objects and arrays nest by `depth`.
void write_jsonc(const Json& value, const Style& style, size_t depth, std::string& out) {
  auto indent = [&](size_t d) {
    out += style.lb;
    for (size_t i = 0; i < d; ++i) out += style.unit;
  };
  if (value.is_object() || value.is_array()) {
    const bool object = value.is_object();
    out += object ? '{' : '[';
    size_t i = 0;
    for (auto it = value.begin(); it != value.end(); ++it, ++i) {
      indent(depth + 1);
      if (style.comments && i % 2 == 0) out += "/* c */ ";
      if (object) out += Json(it.key()).dump() + ": ";
      write_jsonc(*it, style, depth + 1, out);
      if (i + 1 < value.size() || style.trailing_commas) out += ',';
      // The note follows the comma and runs to the end of its line. The next indent() begins with
      // a line break, so it cannot swallow a member or the closing bracket.
      if (style.comments && i % 2 == 1) out += " // note";
    }
    if (!value.empty()) indent(depth);
    out += object ? '}' : ']';
    return;
  }
  out += value.dump();
}

// Recursion ends at depth 0, where just scalars are made. The strings include a non-ASCII
// character and a backslash with a quote, so escaping is covered too.
rc::Gen<Json> gen_value(int depth) {
  auto scalar = rc::gen::oneOf(rc::gen::map(rc::gen::inRange(-5, 50), [](int i) { return Json(i); }),
                               rc::gen::map(rc::gen::element<std::string>("s", "é", "\\\"q"), [](std::string s) { return Json(s); }));
  if (depth == 0) return scalar;
  auto object = rc::gen::map(rc::gen::container<std::vector<std::pair<int, Json>>>(
                                 rc::gen::pair(rc::gen::inRange(0, 5), gen_value(depth - 1))),
                             [](const std::vector<std::pair<int, Json>>& members) {
                               Json o = Json::object();
                               // A repeated index overwrites the earlier value, so no document has
                               // duplicate keys.
                               for (const auto& [k, v] : members) o[kKeys[k]] = v;  // distinct keys
                               return o;
                             });
  auto array = rc::gen::map(rc::gen::container<std::vector<Json>>(gen_value(depth - 1)), [](std::vector<Json> items) {
    return Json(items);
  });
  return rc::gen::oneOf(scalar, object, array);
}

RC_GTEST_PROP(EntryProperty, OneSpliceAndTheEntryAtItsPlace, ()) {
  const Json doc = *rc::gen::resize(8, rc::gen::map(rc::gen::container<std::vector<std::pair<int, Json>>>(
                                     rc::gen::pair(rc::gen::inRange(0, 5), gen_value(2))),
                                 [](const std::vector<std::pair<int, Json>>& members) {
                                   Json o = Json::object();
                                   for (const auto& [k, v] : members) o[kKeys[k]] = v;
                                   return o;
                                 }));
  const Style style{*rc::gen::element<std::string>("\n", "\r\n"), *rc::gen::element<std::string>("  ", "    ", "\t"),
                    *rc::gen::arbitrary<bool>(), *rc::gen::arbitrary<bool>()};
  std::string text;
  write_jsonc(doc, style, 0, text);
  text += style.lb;
  ClientFile file;
  file.format = toml::FileFormat::kJsonc;
  // The upper bound is exclusive: the map is one or two keys long.
  const size_t depth = *rc::gen::inRange<size_t>(1, 3);
  // Indexes 0 to 2 leave out `zelvane`, which is the entry's own name. The same key may come
  // twice, giving a path such as a, a.
  for (size_t i = 0; i < depth; ++i) file.server_map.push_back(kKeys[*rc::gen::inRange(0, 3)]);

  testing::ScratchDir dir;
  std::ofstream(dir / "c.jsonc", std::ios::binary) << text;
  auto planned = apply_client_entry(file, (dir / "c.jsonc").string(), {"/opt/z/zelvane", {}});

  // The oracle: the document with the entry put at the server map.
  Json want = doc;
  Json* at = &want;
  for (const std::string& key : file.server_map) {
    // With {"a": 1} and the path a, mcp, planning must fail at `a`. The message names the blocking
    // key alone, not the path to it.
    if (at->contains(key) && !(*at)[key].is_object()) {
      RC_ASSERT(!planned.ok());
      RC_ASSERT(planned.error() == "`" + key + "` exists but is not an object");
      return;
    }
    // A missing key becomes null here, and null turns into an object when the next key is set on
    // it.
    at = &(*at)[key];
  }
  RC_ASSERT(planned.ok());
  (*at)["zelvane"] = build_server_entry(file, {"/opt/z/zelvane", {}});
  auto plain = strip_jsonc(planned->after);
  RC_ASSERT(plain.ok());
  auto read = parse_json_text(*plain);
  RC_ASSERT(read.ok());
  RC_ASSERT(same_json_value(*read, want));

  // Outside one splice every byte is as it was.
  const std::string& before = planned->before;
  const std::string& after = planned->after;
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  size_t suffix = 0;
  // Stopping at the prefix keeps the two from overlapping. For "aa" and "aaa" the prefix is 2 and
  // the suffix 0; counting the same bytes twice would make the lengths below wrap around.
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  // An old `zelvane` value is replaced and so may lose bytes; this check is for added entries.
  if (planned->outcome == EntryOutcome::kAdded) {
    // An empty object loses what stood between its braces; otherwise nothing is lost.
    RC_ASSERT(prefix + suffix == before.size() || before.substr(prefix, before.size() - prefix - suffix)
                                                          .find_first_not_of(" \t\r\n/*c") == std::string::npos);
  }
  // New lines end with the file's own line break.
  const std::string inserted = after.substr(prefix, after.size() - prefix - suffix);
  if (before.find("\r\n") == std::string::npos) {
    RC_ASSERT(inserted.find('\r') == std::string::npos);
  } else {
    for (size_t i = 0; i < inserted.size(); ++i) {
      // The byte before is looked up in `after`, because the common prefix may end between \r and
      // \n.
      if (inserted[i] == '\n') RC_ASSERT(after[prefix + i - 1] == '\r');
    }
  }
}

}  // namespace
}  // namespace zelvane::clients
