// The editor works on the statements of the document: every key/value line
// and every table header, in text order, each with the chain of nodes it
// belongs to. A table's section is its header and the statements up to the
// next header; an edit removes whole statement lines and inserts whole lines.
#include "toml/editor.h"

#include <algorithm>
#include <functional>

#include "toml/parser.h"

namespace zelvane::toml {
namespace {

struct Statement {
  Span span;
  bool header = false;
  // Root first: the tables (and arrays of tables) the statement lies in, then
  // what it defines: the table of a header, the value of a key/value line.
  std::vector<const TomlNode*> owners;

  bool owned_by(const TomlNode* node) const {
    return std::find(owners.begin(), owners.end(), node) != owners.end();
  }
};

// Walks the tree depth first with `chain` as a stack: a node is pushed before its statements are
// recorded and popped after them, so `chain` leaves as it came, and each Statement takes its own
// copy.
void collect(const TomlNode& table, std::vector<const TomlNode*>& chain, std::vector<Statement>& out) {
  for (const auto& [key, entry] : table.entries) {
    const TomlNode* v = entry.value.get();
    chain.push_back(v);
    if (v->kind == NodeKind::kTable && !v->inline_value) {
      // A table without a header of its own, such as `a` in `a.b = 1`, gives no statement, but its
      // contents are still collected with it in their chain.
      if (v->header_defined) out.push_back(Statement{v->span, true, chain});
      collect(*v, chain, out);
    } else if (v->kind == NodeKind::kArray && v->array_of_tables) {
      for (const auto& element : v->items) {
        // The chain holds both the array and the element, so a statement inside is owned by
        // either. The chain of an element's header ends with the element, not the array.
        chain.push_back(element.get());
        out.push_back(Statement{element->span, true, chain});
        collect(*element, chain, out);
        chain.pop_back();
      }
    } else {
      out.push_back(Statement{entry.statement, false, chain});
    }
    chain.pop_back();
  }
}

// Every statement of the document in text order.
std::vector<Statement> statements_of(const TomlNode& root) {
  std::vector<Statement> out;
  std::vector<const TomlNode*> chain{&root};
  collect(root, chain, out);
  // The walk follows the tree, not the text: for the headers [a], [c], [a.b] it can yield a, a.b,
  // c. Finding a section by stepping to the next header needs text order.
  std::sort(out.begin(), out.end(),
            [](const Statement& a, const Statement& b) { return a.span.begin < b.span.begin; });
  return out;
}

ItemKind classify(const TomlNode& n) {
  if (n.kind == NodeKind::kTable) return n.inline_value ? ItemKind::kInlineTable : ItemKind::kTable;
  if (n.kind == NodeKind::kArray && n.array_of_tables) return ItemKind::kArrayOfTables;
  return ItemKind::kValue;
}

// Line arithmetic on byte offsets into the document's text. `floor_` keeps a leading byte order
// mark out of the first line, so nothing is inserted before it. It only views the text, so it must
// not be used once that is replaced.
class Lines {
 public:
  explicit Lines(std::string_view text)
      : s_(text), floor_(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0) {}

  size_t start(size_t pos) const {
    while (pos > floor_ && s_[pos - 1] != '\n') --pos;
    return std::max(pos, floor_);
  }
  // Just after the line feed that ends the line holding `pos`, or the end.
  size_t end(size_t pos) const {
    const size_t nl = s_.find('\n', pos);
    return nl == std::string_view::npos ? s_.size() : nl + 1;
  }
  // The first of the comment lines directly above the line at `line`.
  size_t comments_above(size_t line) const {
    while (line > floor_) {
      // `line - 1` is the line feed that ends the previous line, so `start` finds where that line
      // begins. A blank line stops the climb, as a comment beyond it is not directly above.
      const size_t prev = start(line - 1);
      const std::string_view l = s_.substr(prev, line - prev);
      const size_t first = l.find_first_not_of(" \t");
      if (first == std::string_view::npos || l[first] != '#') break;
      line = prev;
    }
    return line;
  }
  // Text to put before lines inserted at `pos`: a line feed when the text
  // before `pos` does not end a line.
  std::string line_break_before(size_t pos) const {
    return pos > floor_ && s_[pos - 1] != '\n' ? "\n" : "";
  }
  // True at the start of the text too, where no gap is needed. A line holding only spaces does not
  // count as blank.
  bool blank_line_before(size_t pos) const {
    return pos <= floor_ || (pos >= 2 && s_[pos - 1] == '\n' && (s_[pos - 2] == '\n' ||
                                                                  (s_[pos - 2] == '\r' && pos >= 3 &&
                                                                   s_[pos - 3] == '\n')));
  }

 private:
  std::string_view s_;
  size_t floor_;
};

// Whether `after` is `before` changed only at `path`, where `leaf` holds.
// `before` is null below a key the edit adds.
bool tree_with(const TomlNode* before, const TomlNode& after, std::span<const std::string> path,
               const std::function<bool(const TomlNode&)>& leaf) {
  if (path.empty()) return leaf(after);
  if (after.kind != NodeKind::kTable) return false;
  const std::string& key = path.front();
  // The count and the loop together prove that no key was lost: when z is added to {x, y}, `after`
  // must have 3 entries, and x and y must both be found in `before` with equal values.
  const size_t had = before ? before->entries.size() : 0;
  const bool had_key = before && before->find(key);
  if (after.entries.size() != had + (had_key ? 0 : 1)) return false;
  for (const auto& [k, entry] : after.entries) {
    if (k == key) continue;
    const TomlNode* old = before ? before->find(k) : nullptr;
    if (!old || !same_toml_tree(*old, *entry.value)) return false;
  }
  const TomlNode* next = after.find(key);
  return next && tree_with(had_key ? before->find(key) : nullptr, *next, path.subspan(1), leaf);
}

// Every line feed of `text` not already after a carriage return made CR LF.
// The editor's own lines hold no raw line feed inside a value.
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string joined(std::span<const std::string> path) {
  return render_toml_key_path(std::vector<std::string>(path.begin(), path.end()));
}

}  // namespace

// `item` must come from looking up this same `path`, so that `item.at` is the index of the key
// that stopped it. For an inline table `a` on the path a.b, the advice names `[a.<name>]`.
std::string not_a_table_text(const PathItem& item, std::span<const std::string> path) {
  const std::string& key = path[item.at];
  if (item.kind != ItemKind::kInlineTable) return "`" + key + "` exists but is not a table";
  return "`" + key + "` is an inline table (`" + key + " = { ... }`), which Zelvane does not edit; write it as `[" +
         joined(path.first(item.at + 1)) + ".<name>]` tables, one for each entry, and run this again";
}

Result<TomlEditor, TomlReadError> TomlEditor::parse(std::string_view text) {
  auto doc = parse_toml_document(text);
  if (!doc.ok()) return Err(std::move(doc).error());
  return TomlEditor(std::move(doc).value());
}

// Follows `path` from the root until it is used up, a key is missing, or something other than a
// section table is met. `at` is the index of the key where it stopped, so a node with `at + 1 <
// path.size()` is an obstacle on the way, not the item asked for.
PathItem TomlEditor::lookup(std::span<const std::string> path) const {
  if (path.empty()) return PathItem{ItemKind::kTable, 0, doc_.root.get()};
  const TomlNode* table = doc_.root.get();
  for (size_t i = 0; i < path.size(); ++i) {
    const TomlNode* node = table->find(path[i]);
    if (!node) return PathItem{ItemKind::kMissing, i, nullptr};
    const ItemKind kind = classify(*node);
    if (i + 1 == path.size() || kind != ItemKind::kTable) return PathItem{kind, i, node};
    table = node;
  }
  return {};
}

// Applies the splices to a copy, parses the result and lets `expect` compare the old and new
// trees. Only then is the document replaced, so a refused edit leaves it as it was. The ranges
// refer to the text before the edit and must not overlap. Nodes and views taken before a
// successful commit belong to the replaced document.
template <typename Check>
Status<std::string> TomlEditor::commit(std::vector<Splice> splices, Check expect) {
  // From the back, so earlier offsets stay valid; at one offset a removal
  // goes before an insertion, so the insertion survives it.
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    // With a removal of 10 to 20 and an insertion at 10, inserting first would make the removal
    // delete the new text.
    return a.range.begin != b.range.begin ? a.range.begin > b.range.begin : a.range.end > b.range.end;
  });
  std::string out = doc_.text;
  // One CR LF anywhere makes all inserted text use CR LF; lines already there keep their endings.
  const bool crlf = out.find("\r\n") != std::string::npos;
  for (Splice& s : splices) {
    if (crlf) s.text = with_crlf(s.text);
    out.replace(s.range.begin, s.range.size(), s.text);
  }
  auto parsed = parse_toml_document(out);
  if (!parsed.ok() || !expect(*doc_.root, *parsed->root)) return Err(std::string(kEditNotReadBack));
  doc_ = std::move(parsed).value();
  return {};
}

// Replaces just the value's bytes when the key exists, which keeps a comment behind it on the
// line; otherwise adds a line to the table's own section. The table itself is not created here.
Status<std::string> TomlEditor::set_value(std::span<const std::string> table_path, std::string_view key,
                                          const WriteValue& value) {
  const PathItem found = lookup(table_path);
  if (found.kind == ItemKind::kMissing) return Err("there is no table `" + joined(table_path) + "`");
  if (found.kind != ItemKind::kTable) return Err(not_a_table_text(found, table_path));
  const TomlNode& table = *found.node;
  std::vector<std::string> full(table_path.begin(), table_path.end());
  full.emplace_back(key);
  const std::string rendered = render_toml_value(value);
  const std::string_view text = doc_.text;
  const Lines lines(text);

  std::vector<Splice> splices;
  if (const TomlNode* existing = table.find(key)) {
    const ItemKind kind = classify(*existing);
    if (kind == ItemKind::kTable || kind == ItemKind::kArrayOfTables) {
      return Err("`" + std::string(key) + "` is a table, not a value");
    }
    splices.push_back(Splice{existing->span, rendered});
  } else {
    const std::vector<Statement> all = statements_of(*doc_.root);
    const std::string line = render_toml_key(key) + " = " + rendered + "\n";
    size_t pos = text.size();
    std::string insert;
    // Root keys must come before the first header, as a line after a header belongs to that
    // header's table. So the line goes after the last root line, else above the first header and
    // its comments, else at the end.
    if (&table == doc_.root.get()) {
      const auto first_header =
          std::find_if(all.begin(), all.end(), [](const Statement& s) { return s.header; });
      if (first_header != all.begin()) {
        pos = lines.end(std::prev(first_header)->span.end);
        insert = lines.line_break_before(pos) + line;
      } else if (first_header != all.end()) {
        pos = lines.comments_above(lines.start(first_header->span.begin));
        insert = line + "\n";
      } else {
        insert = lines.line_break_before(pos) + line;
      }
    } else {
      const auto header = std::find_if(all.begin(), all.end(), [&](const Statement& s) {
        return s.header && s.owners.back() == &table;
      });
      // A table that exists only through a deeper header or dotted keys has no section to add to,
      // and is refused.
      if (header == all.end()) return Err("there is no table `" + joined(table_path) + "`");
      auto last = header;
      for (auto it = std::next(header); it != all.end() && !it->header; ++it) last = it;
      pos = lines.end(last->span.end);
      insert = lines.line_break_before(pos) + line;
    }
    splices.push_back(Splice{Span{pos, pos}, std::move(insert)});
  }
  return commit(std::move(splices), [&](const TomlNode& before, const TomlNode& after) {
    return tree_with(&before, after, full, [&](const TomlNode& n) { return node_holds(n, value); });
  });
}

// Rewrites the whole table, sub-tables included, as one section, or adds that section. A missing
// parent is no obstacle, since the header `[a.b]` also brings `a` into being.
Status<std::string> TomlEditor::set_table(std::span<const std::string> path,
                                          const std::vector<WriteValue::Member>& members) {
  if (path.empty()) return Err(std::string(kEditNotReadBack));
  const auto parent_path = path.first(path.size() - 1);
  const PathItem parent = lookup(parent_path);
  if (parent.kind != ItemKind::kMissing && parent.kind != ItemKind::kTable) {
    return Err(not_a_table_text(parent, parent_path));
  }
  const PathItem item = parent.kind == ItemKind::kTable ? lookup(path) : PathItem{};
  const std::string_view text = doc_.text;
  const Lines lines(text);
  const std::vector<Statement> all = statements_of(*doc_.root);
  const std::string block = "[" + joined(path) + "]\n" + render_toml_lines(members);

  std::vector<Splice> splices;
  std::vector<bool> removed(all.size(), false);
  bool placed = false;
  if (item.node) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (!all[i].owned_by(item.node)) continue;
      removed[i] = true;
      const Span line{lines.start(all[i].span.begin), lines.end(all[i].span.end)};
      // A plain value or an array of tables has no such header, so its lines are all removed and
      // the block is placed further down instead.
      const bool own_header = all[i].header && all[i].owners.back() == item.node;
      splices.push_back(Splice{line, own_header ? block : std::string()});
      placed = placed || own_header;
    }
  }
  if (!placed) {
    // After the section of the last table under the parent, else at the end.
    const TomlNode* under = parent.kind == ItemKind::kTable ? parent.node : nullptr;
    size_t pos = text.size();
    for (size_t i = all.size(); under && i-- > 0;) {
      if (!all[i].header || removed[i] || !all[i].owned_by(under)) continue;
      size_t last = i;
      for (size_t j = i + 1; j < all.size() && !all[j].header; ++j) {
        // The section ends at its last kept line, so the insertion point does not depend on lines
        // that are about to go.
        if (!removed[j]) last = j;
      }
      pos = lines.end(all[last].span.end);
      break;
    }
    std::string insert = lines.line_break_before(pos);
    // After `a = 1` with no final line feed, one line feed ends that line and a second leaves a
    // blank line before the new header.
    if (pos > 0 && !lines.blank_line_before(pos)) insert += "\n";
    splices.push_back(Splice{Span{pos, pos}, insert + block});
  }
  const WriteValue want = WriteValue::of_table(members);
  return commit(std::move(splices), [&](const TomlNode& before, const TomlNode& after) {
    return tree_with(&before, after, path, [&](const TomlNode& n) { return node_holds(n, want); });
  });
}

// Joins the statements' own text with line feeds, leaving out comments and spacing between them.
// Headers of sub-tables stay in; the table's own header does not. The result is empty when the
// path leads nowhere or is itself empty.
std::string TomlEditor::table_lines(std::span<const std::string> path) const {
  const PathItem item = lookup(path);
  if (!item.node || item.at + 1 != path.size()) return {};
  std::string out;
  for (const Statement& s : statements_of(*doc_.root)) {
    if (!s.owned_by(item.node) || (s.header && s.owners.back() == item.node)) continue;
    if (!out.empty()) out += '\n';
    out.append(doc_.text, s.span.begin, s.span.size());
  }
  return out;
}

}  // namespace zelvane::toml
