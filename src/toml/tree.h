// The parsed form of one TOML document: a tree of nodes that keeps, for every
// key, value and table header, the byte range it covers in the text, so that a
// format-keeping editor can splice the text later. Built by parse_toml_document
// (parser.h); a tree is owned by one reader and is not shared between threads
// while it is built, but a finished tree may be read from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane::toml {

// A byte range [begin, end) of the document text.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
  bool operator==(const Span&) const = default;
};

enum class NodeKind { kString, kInteger, kFloat, kBoolean, kDateTime, kArray, kTable };

struct TomlNode;

// One key of a table with its value. `key` is the span of the key as written
// (quotes included); `statement` is the span of the whole statement that made
// the entry: `a.b = 1` for a key/value line (every table a dotted key creates
// shares its line's statement), `[a.b]` or `[[a.b]]` for a table header.
struct TableEntry {
  Span key;
  Span statement;
  std::unique_ptr<TomlNode> value;
};

// One value of the tree. Invariants: `items` is used by arrays only and
// `entries` by tables only; tables hold their keys in ascending bytewise order.
struct TomlNode {
  NodeKind kind = NodeKind::kTable;
  // Where the value stands: the literal for scalars, `[...]` and `{...}` for
  // inline arrays and tables, the header for a table opened by one, the key
  // that created a table implicitly, the whole text for the root.
  Span span;
  // String: the text after unescaping. Integer and float: the literal exactly
  // as written. Date-time: the value in canonical TOML form.
  std::string text;
  bool boolean = false;
  std::vector<std::unique_ptr<TomlNode>> items;
  std::map<std::string, TableEntry, std::less<>> entries;

  // How a table or array came to be, for the redefinition rules of the parser.
  bool inline_value = false;     // written inline: closed once written
  bool header_defined = false;   // opened by its own [header]
  bool array_of_tables = false;  // built from [[header]] sections
  int dotted_section = -1;       // section whose dotted keys created it, or -1

  TomlNode() = default;
  TomlNode(const TomlNode&) = delete;
  TomlNode& operator=(const TomlNode&) = delete;

  const TomlNode* find(std::string_view key) const {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : it->second.value.get();
  }
};

// A parsed document: the text it came from and its root table. The tree's
// spans index into `text`.
struct TomlDocument {
  std::string text;
  std::unique_ptr<TomlNode> root;
};

}  // namespace zelvane::toml
