// TomlEditor: format-keeping edits of one TOML document. Every edit is a byte
// splice on the spans the parser keeps, so comments, spacing, key order and
// line endings outside the edited statements stay byte for byte; lines the
// editor adds end with the document's line break (CR LF when the document
// holds one anywhere, else a line feed). Every result is parsed again and
// compared with the tree the edit meant to make before it is kept: a result
// that does not read back so is refused and the document stays as it was.
// One editor belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toml/read_error.h"
#include "toml/tree.h"
#include "toml/write.h"
#include "zelvane/result.h"

namespace zelvane::toml {

// What stands under a key: nothing; a table with a section or dotted keys of
// its own (possibly implicit); an inline table; an array of tables; any other
// value.
enum class ItemKind { kMissing, kTable, kInlineTable, kArrayOfTables, kValue };

// Where a walk down a key path stopped: at `path[at]`, holding `kind`. A walk
// that reaches the last key stops there; one that meets anything but a table
// on the way stops at that key.
struct PathItem {
  ItemKind kind = ItemKind::kMissing;
  size_t at = 0;
  const TomlNode* node = nullptr;  // null when missing
};

// Why a walk cannot go into the item where `item` stopped on `path`: for an
// inline table "`{key}` is an inline table (`{key} = { ... }`), which Zelvane
// does not edit; write it as `[{path}.<name>]` tables, one for each entry, and
// run this again"; for anything else "`{key}` exists but is not a table".
std::string not_a_table_text(const PathItem& item, std::span<const std::string> path);

// Refusal texts of the edits.
inline constexpr std::string_view kEditNotReadBack =
    "internal error: the edited TOML did not read back as the edit meant";

class TomlEditor {
 public:
  // Parses `text`; a text that is not TOML is refused with the parser's error.
  static Result<TomlEditor, TomlReadError> parse(std::string_view text);

  // The document as it stands after the edits so far.
  const std::string& text() const { return doc_.text; }
  const TomlNode& root() const { return *doc_.root; }

  // Walks `path` from the root through tables. An empty path is the root.
  PathItem lookup(std::span<const std::string> path) const;

  // Sets `key` of the table at `table` (the root when empty) to `value`. An
  // existing value keeps its place: only its value text is replaced, so a
  // comment on its line survives. A missing key becomes the line
  // "key = value": in the root before the first table header (after the last
  // top-level statement, else above the comment lines that lead into the
  // first header), else at the end; in a table after its last statement. The
  // table must exist with a section of its own or be the root. Refusals:
  // "`{}` exists but is not a table", "there is no table `{}`", "`{}` is a
  // table, not a value", kEditNotReadBack.
  Status<std::string> set_value(std::span<const std::string> table, std::string_view key,
                                const WriteValue& value);

  // Puts a table holding `members` at `path` under a header of its own
  // ("[a.b.c]" and its key and value lines). Missing parents are made
  // implicitly (no header of their own). An existing item at `path` is
  // replaced: a table with a header keeps the header's place; anything else
  // is removed and the new table goes where a missing one would: after the
  // last table under the parent, or at the end of the document. Refusals:
  // "`{}` exists but is not a table" for a parent, kEditNotReadBack.
  Status<std::string> set_table(std::span<const std::string> path,
                                const std::vector<WriteValue::Member>& members);

  // The key and value lines of the table at `path` as they are written: each
  // statement of the table and of the tables under it in document order,
  // without comments or blank lines, joined by line feeds. Empty for a
  // missing table.
  std::string table_lines(std::span<const std::string> path) const;

 private:
  explicit TomlEditor(TomlDocument doc) : doc_(std::move(doc)) {}
  // Applies the splices (non-overlapping, any order), parses the result and
  // keeps it when `expect(before, after)` holds.
  struct Splice {
    Span range;
    std::string text;
  };
  template <typename Check>
  Status<std::string> commit(std::vector<Splice> splices, Check expect);

  TomlDocument doc_;
};

}  // namespace zelvane::toml
