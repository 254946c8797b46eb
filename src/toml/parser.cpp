// The TOML 1.1.0 grammar, read in one pass over the text. Redefinition rules:
// a table opened by a header may not be opened again; a table created by dotted
// keys may be extended by dotted keys only in the section that created it and
// never opened by a header; inline tables and arrays are closed once written;
// [[header]] appends only to arrays built from [[header]] sections.
#include "toml/parser.h"

#include <cstdint>
#include <utility>

#include "zelvane/utf8.h"

namespace zelvane::toml {
namespace {

// Keys of one path plus inline levels, beyond which a document is refused so
// that no reader recurses without bound.
constexpr int kMaxDepth = 2 * kMaxNesting;

// Also serves number(), which gathers its token from these characters plus '+' and '.', and
// date_time(), which uses it to spot text glued to a date.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }
// Tab passes. Line feed and carriage return count as control characters, so callers must deal with
// line breaks before asking. Bytes from 0x80 up pass too, because run() has checked the UTF-8
// beforehand.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Digits of one radix, with single underscores only between digits.
bool digit_run(std::string_view s, bool (*ok)(char)) {
  // The tests on both ends also keep the neighbour lookups below in bounds, since an underscore
  // can then be neither first nor last. "1_000" passes; "1__0" fails at its first underscore,
  // whose right neighbour is no digit.
  if (s.empty() || !ok(s.front()) || !ok(s.back())) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      if (!ok(s[i + 1]) || !ok(s[i - 1])) return false;
    } else if (!ok(s[i])) {
      return false;
    }
  }
  return true;
}

// One part of a dotted key. `name` is the decoded text, while `span` covers the part as written,
// quotes included.
struct KeyPart {
  std::string name;
  Span span;
};

// Recursive descent over one text. Each reading method starts at p_, moves it past what it took
// and returns false after a failure has been put in `error`; callers then return at once, so the
// first failure is the one reported.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool run(TomlNode& root);
  TomlReadError error;

 private:
  bool eof() const { return p_ >= s_.size(); }
  // Gives '\0' past the end, so lookahead needs no bounds check. A NUL byte in the text looks the
  // same, so code that must tell the two apart asks eof().
  char peek(size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }
  bool starts(std::string_view w) const { return s_.substr(p_, w.size()) == w; }
  // Returns false so that a caller can write `return fail(...)`. At the end of the text there is
  // no character to mark, so the span becomes empty.
  bool fail(std::string message, size_t at, size_t length = 1) {
    if (at >= s_.size()) length = 0;
    error = TomlReadError(std::move(message), Span{at, at + length});
    return false;
  }
  bool fail_here(std::string message) { return fail(std::move(message), p_); }

  void skip_ws() {
    while (!eof() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  bool comment();
  bool newline_here() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
  bool skip_blank_lines();  // white space, comments and newlines (inside arrays, inline tables)
  bool line_end();

  bool header();
  bool key(std::vector<KeyPart>& out, int depth);
  bool simple_key(KeyPart& out);
  bool key_value(TomlNode& table, int depth, int inline_depth);
  bool insert(TomlNode& table, std::vector<KeyPart>& keys, std::unique_ptr<TomlNode> value,
              Span statement);

  bool value(TomlNode& out, int depth, int inline_depth);
  bool array(TomlNode& out, int depth, int inline_depth);
  bool inline_table(TomlNode& out, int depth, int inline_depth);
  bool basic_string(std::string& out);
  bool literal_string(std::string& out);
  bool multiline_basic_string(std::string& out);
  bool multiline_literal_string(std::string& out);
  bool escape(std::string& out);
  bool closing_quotes(char quote, std::string& out, bool& closed);
  bool number(TomlNode& out);
  bool date_time(TomlNode& out);
  bool time_part(std::string& out);

  // A view, so the text must outlive the parser. Spans are byte offsets into it.
  std::string_view s_;
  size_t p_ = 0;
  // Number of headers read so far; 0 is the part before the first one. insert() compares it with
  // the number stored in a dotted table to tell whether that table is still open.
  int section_ = 0;
  TomlNode* root_ = nullptr;
  // The table that key and value lines go into: the root at first, then whatever the latest header
  // opened.
  TomlNode* current_ = nullptr;
  // Levels above the keys of current_, so that the depth limit counts header path and key path
  // together.
  int current_depth_ = 0;
};

bool Parser::run(TomlNode& root) {
  root_ = current_ = &root;
  root.kind = NodeKind::kTable;
  root.span = Span{0, s_.size()};
  root.header_defined = true;
  // Checking the whole text first lets the string and comment readers work byte by byte and copy
  // multi-byte characters unexamined.
  if (const size_t good = valid_utf8_prefix(s_); good != s_.size()) return fail("invalid UTF-8", good);
  // The byte order mark is stepped over, not cut off, so offsets still count from the first byte
  // of the text.
  if (starts("\xEF\xBB\xBF")) p_ = 3;
  while (true) {
    skip_ws();
    if (eof()) return true;
    const char c = s_[p_];
    if (c == '#') {
      // comment() stops in front of the line break, which the next round of the loop takes.
      if (!comment()) return false;
    } else if (c == '\n') {
      ++p_;
      continue;
    } else if (c == '\r') {
      if (peek(1) != '\n') return fail_here("carriage return not followed by a line feed");
      p_ += 2;
      continue;
    } else if (c == '[') {
      if (!header() || !line_end()) return false;
    } else {
      // line_end() is what keeps two statements from sharing a line.
      if (!key_value(*current_, current_depth_, 0) || !line_end()) return false;
    }
  }
}

// Leaves the line break unread for the caller. A carriage return without a line feed is refused as
// a control character; the end of the text ends the comment normally.
bool Parser::comment() {
  ++p_;  // '#'
  while (!eof() && s_[p_] != '\n') {
    const auto c = static_cast<unsigned char>(s_[p_]);
    if (c == '\r' && peek(1) == '\n') break;
    if (is_control(c)) return fail_here("control character in a comment");
    ++p_;
  }
  return true;
}

// Fails only on a bad comment. At anything else it can't skip, a lone carriage return included, it
// returns true and leaves the caller to judge that character.
bool Parser::skip_blank_lines() {
  while (true) {
    skip_ws();
    if (peek() == '#') {
      if (!comment()) return false;
    } else if (peek() == '\n') {
      ++p_;
    } else if (peek() == '\r' && peek(1) == '\n') {
      p_ += 2;
    } else {
      return true;
    }
  }
}

// Every top-level statement must end here: optional white space and comment, then a line break or
// the end of the text, so a last line without a line break is accepted.
bool Parser::line_end() {
  skip_ws();
  if (peek() == '#' && !comment()) return false;
  if (eof()) return true;
  if (peek() == '\n') {
    ++p_;
    return true;
  }
  if (peek() == '\r' && peek(1) == '\n') {
    p_ += 2;
    return true;
  }
  return fail_here("expected a newline or the end of the document");
}

bool Parser::simple_key(KeyPart& out) {
  const size_t start = p_;
  if (peek() == '"') {
    // Without this test `"""` would read as the empty key `""` followed by a stray quote. An empty
    // quoted key itself is allowed.
    if (starts("\"\"\"")) return fail_here("a key cannot be a multi-line string");
    if (!basic_string(out.name)) return false;
  } else if (peek() == '\'') {
    if (starts("'''")) return fail_here("a key cannot be a multi-line string");
    if (!literal_string(out.name)) return false;
  } else {
    while (!eof() && is_bare_key_char(s_[p_])) ++p_;
    // Only bare keys can be refused as empty. Digits alone are fine, so `1234 = 1` has the key
    // "1234".
    if (p_ == start) return fail_here("expected a key");
    out.name.assign(s_.substr(start, p_ - start));
  }
  out.span = Span{start, p_};
  return true;
}

// Reads a dotted key, with white space allowed around the dots. `depth` is the number of levels
// already above it; the limit is tested before each part, so depth plus parts never passes
// kMaxDepth.
bool Parser::key(std::vector<KeyPart>& out, int depth) {
  while (true) {
    if (depth + static_cast<int>(out.size()) >= kMaxDepth) return fail_here("recursion limit");
    KeyPart part;
    if (!simple_key(part)) return false;
    out.push_back(std::move(part));
    const size_t save = p_;
    skip_ws();
    if (peek() != '.') {
      // White space not followed by a dot isn't part of the key, so step back to the end of the
      // last part.
      p_ = save;
      return true;
    }
    ++p_;
    skip_ws();
  }
}

// Leaves header_defined and dotted_section untouched; the caller marks how the table came to be,
// and the redefinition checks rest on those marks.
std::unique_ptr<TomlNode> new_table(Span span) {
  auto t = std::make_unique<TomlNode>();
  t->kind = NodeKind::kTable;
  t->span = span;
  return t;
}

// Walks all keys but the last from the root, making missing parents, then opens a table or appends
// an array element at the last key and makes it current_. Header paths don't depend on the section
// before them.
bool Parser::header() {
  const size_t start = p_;
  const bool aot = starts("[[");
  p_ += aot ? 2 : 1;
  skip_ws();
  std::vector<KeyPart> keys;
  if (!key(keys, 0)) return false;
  skip_ws();
  if (aot ? !starts("]]") : peek() != ']') {
    return fail_here(aot ? "expected `]]` to close the table header" : "expected `]` to close the table header");
  }
  p_ += aot ? 2 : 1;
  // Covers the brackets but not white space or a comment after them.
  const Span hs{start, p_};
  // A new number closes the dotted tables of earlier sections to further dotted keys.
  ++section_;

  TomlNode* t = root_;
  int depth = 0;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    auto it = t->entries.find(keys[i].name);
    if (it == t->entries.end()) {
      // A parent made on the way isn't marked header_defined, so after `[a.b]` a later `[a]` may
      // still open it.
      auto fresh = new_table(keys[i].span);
      TomlNode* next = fresh.get();
      t->entries.emplace(keys[i].name, TableEntry{keys[i].span, hs, std::move(fresh)});
      t = next;
      ++depth;
      continue;
    }
    TomlNode* node = it->second.value.get();
    if (node->kind == NodeKind::kTable) {
      if (node->inline_value) return fail("cannot add to an inline table", keys[i].span.begin, keys[i].span.size());
      // Tables made by dotted keys may be passed through here: after `b.c = 1` under `[a]`,
      // `[a.b.d]` is accepted, though `[a.b]` is not.
      t = node;
    } else if (node->kind == NodeKind::kArray && node->array_of_tables) {
      // A path through an array of tables means its latest element. back() is valid because such
      // an array gets its first element in the same call that creates it. Array and element are
      // two levels, hence this extra step: after `[[a]]`, `[a.b]` ends with current_depth_ 3.
      t = node->items.back().get();
      ++depth;
    } else if (node->kind == NodeKind::kArray) {
      return fail("cannot add to an array that is not an array of tables", keys[i].span.begin,
                  keys[i].span.size());
    } else {
      return fail("cannot add to a value that is not a table", keys[i].span.begin, keys[i].span.size());
    }
    ++depth;
  }
  const KeyPart& last = keys.back();
  auto it = t->entries.find(last.name);
  if (aot) {
    TomlNode* array_node;
    if (it == t->entries.end()) {
      auto fresh = std::make_unique<TomlNode>();
      fresh->kind = NodeKind::kArray;
      fresh->array_of_tables = true;
      fresh->span = hs;
      array_node = fresh.get();
      t->entries.emplace(last.name, TableEntry{last.span, hs, std::move(fresh)});
    } else {
      array_node = it->second.value.get();
      if (array_node->kind != NodeKind::kArray) return fail("duplicate key", last.span.begin, last.span.size());
      // An array written as a value, such as `a = []`, stays closed even when it is empty.
      if (!array_node->array_of_tables) {
        return fail("cannot append to an array that is not an array of tables", last.span.begin,
                    last.span.size());
      }
    }
    auto element = new_table(hs);
    element->header_defined = true;
    current_ = element.get();
    array_node->items.push_back(std::move(element));
    // One level for the array and one for the element: `[[a]]` gives 0 + 2.
    current_depth_ = depth + 2;
    return true;
  }
  if (it == t->entries.end()) {
    auto fresh = new_table(hs);
    fresh->header_defined = true;
    current_ = fresh.get();
    t->entries.emplace(last.name, TableEntry{last.span, hs, std::move(fresh)});
  } else {
    TomlNode* node = it->second.value.get();
    // Only a table made implicitly by a longer header gets past this. `[a]` twice fails on
    // header_defined; `a.b = 1` before `[a]` fails on dotted_section, which is then 0.
    if (node->kind != NodeKind::kTable || node->header_defined || node->inline_value ||
        node->dotted_section >= 0) {
      return fail("duplicate key", last.span.begin, last.span.size());
    }
    node->header_defined = true;  // a table made implicitly by an earlier header
    // Entries already in the table stay. Its spans move from the longer header that implied it to
    // the header that opens it.
    node->span = hs;
    it->second.key = last.span;
    it->second.statement = hs;
    current_ = node;
  }
  current_depth_ = depth + 1;
  return true;
}

// Used for top-level lines and for inline table members. The value is read before insert() runs,
// so an error inside the value is reported ahead of a duplicate key.
bool Parser::key_value(TomlNode& table, int depth, int inline_depth) {
  const size_t start = p_;
  std::vector<KeyPart> keys;
  if (!key(keys, depth)) return false;
  skip_ws();
  if (peek() != '=') return fail_here("expected `=` after a key");
  ++p_;
  skip_ws();
  auto v = std::make_unique<TomlNode>();
  // Each key part is one level: `a.b = [1]` in the root reads the array at depth 2 and its element
  // at depth 3.
  if (!value(*v, depth + static_cast<int>(keys.size()), inline_depth)) return false;
  return insert(table, keys, std::move(v), Span{start, p_});
}

// Hangs the value under the last key, making tables for the parts before it. For `a.b.c = 1`, a
// and b become dotted tables and c holds the value; all three new entries carry the same statement
// span.
bool Parser::insert(TomlNode& table, std::vector<KeyPart>& keys, std::unique_ptr<TomlNode> v,
                    Span statement) {
  TomlNode* t = &table;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    const Span ks = keys[i].span;
    auto it = t->entries.find(keys[i].name);
    if (it == t->entries.end()) {
      auto fresh = new_table(ks);
      // Lets `a.c = 2` join `a.b = 1` within one section, and makes the same line fail after
      // another header.
      fresh->dotted_section = section_;
      TomlNode* next = fresh.get();
      t->entries.emplace(std::move(keys[i].name), TableEntry{ks, statement, std::move(fresh)});
      t = next;
      continue;
    }
    TomlNode* node = it->second.value.get();
    if (node->kind != NodeKind::kTable) return fail("duplicate key", ks.begin, ks.size());
    if (node->inline_value) return fail("cannot add to an inline table", ks.begin, ks.size());
    if (node->header_defined) {
      return fail("cannot add with dotted keys to a table opened by a header", ks.begin, ks.size());
    }
    if (node->dotted_section >= 0 && node->dotted_section != section_) {
      return fail("cannot add to a table that dotted keys closed in an earlier section", ks.begin, ks.size());
    }
    t = node;
  }
  KeyPart& last = keys.back();
  if (t->entries.count(last.name)) return fail("duplicate key", last.span.begin, last.span.size());
  t->entries.emplace(std::move(last.name), TableEntry{last.span, statement, std::move(v)});
  return true;
}

// Picks the reader from the first characters. Words match by prefix, so `trueish` reads as true
// and the caller then refuses the "ish" it finds.
bool Parser::value(TomlNode& out, int depth, int inline_depth) {
  if (eof()) return fail_here("expected a value");
  const size_t start = p_;
  const char c = s_[p_];
  bool ok;
  if (c == '"') {
    out.kind = NodeKind::kString;
    ok = starts("\"\"\"") ? multiline_basic_string(out.text) : basic_string(out.text);
  } else if (c == '\'') {
    out.kind = NodeKind::kString;
    ok = starts("'''") ? multiline_literal_string(out.text) : literal_string(out.text);
  } else if (starts("true")) {
    out.kind = NodeKind::kBoolean;
    out.boolean = true;
    p_ += 4;
    ok = true;
  } else if (starts("false")) {
    out.kind = NodeKind::kBoolean;
    p_ += 5;
    ok = true;
  } else if (c == '[') {
    return array(out, depth, inline_depth);
  } else if (c == '{') {
    return inline_table(out, depth, inline_depth);
  } else if ((is_digit(c) && is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-') ||
             (is_digit(c) && is_digit(peek(1)) && peek(2) == ':')) {
    // Four digits and '-' or two digits and ':' cannot begin a valid number, so testing for dates
    // first takes nothing away from number().
    ok = date_time(out);
  } else {
    ok = number(out);
  }
  if (!ok) return false;
  if (out.kind != NodeKind::kArray && out.kind != NodeKind::kTable) out.span = Span{start, p_};
  return true;
}

// Line breaks and comments may stand between elements. After a comma the loop looks for `]` again,
// so `[1, ]` is accepted, while `[,]` fails in value().
bool Parser::array(TomlNode& out, int depth, int inline_depth) {
  // value() and the two bracket readers call each other, so this test before descending is what
  // bounds the recursion.
  if (inline_depth + 1 > kMaxNesting || depth + 1 > kMaxDepth) return fail_here("recursion limit");
  const size_t start = p_++;
  out.kind = NodeKind::kArray;
  while (true) {
    if (!skip_blank_lines()) return false;
    if (peek() == ']') break;
    auto element = std::make_unique<TomlNode>();
    if (!value(*element, depth + 1, inline_depth + 1)) return false;
    out.items.push_back(std::move(element));
    if (!skip_blank_lines()) return false;
    if (peek() == ',') {
      ++p_;
      continue;
    }
    if (peek() == ']') break;
    return fail_here("expected `,` or `]` in an array");
  }
  ++p_;
  out.inline_value = true;
  out.span = Span{start, p_};
  return true;
}

bool Parser::inline_table(TomlNode& out, int depth, int inline_depth) {
  if (inline_depth + 1 > kMaxNesting || depth + 1 > kMaxDepth) return fail_here("recursion limit");
  const size_t start = p_++;
  out.kind = NodeKind::kTable;
  while (true) {
    if (!skip_blank_lines()) return false;
    if (peek() == '}') break;
    // Members go through the same insert() as top-level lines. No header can come between them, so
    // section_ stays the same and `{a.b = 1, a.c = 2}` builds one table a.
    if (!key_value(out, depth + 1, inline_depth + 1)) return false;
    if (!skip_blank_lines()) return false;
    if (peek() == ',') {
      ++p_;
      continue;
    }
    if (peek() == '}') break;
    return fail_here("expected `,` or `}` in an inline table");
  }
  ++p_;
  // Set only after the closing brace; from then on header() and insert() refuse to add to the
  // table.
  out.inline_value = true;
  out.span = Span{start, p_};
  return true;
}

// Starts on the backslash and appends the decoded character as UTF-8.
bool Parser::escape(std::string& out) {
  const size_t at = p_;
  ++p_;  // backslash
  const char e = peek();
  size_t digits = 0;
  switch (e) {
    case 'b': out += '\b'; break;
    case 't': out += '\t'; break;
    case 'n': out += '\n'; break;
    case 'f': out += '\f'; break;
    case 'r': out += '\r'; break;
    case 'e': out += '\x1B'; break;
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case 'x': digits = 2; break;
    case 'u': digits = 4; break;
    case 'U': digits = 8; break;
    default: return fail("invalid escape sequence", at, eof() ? 1 : 2);
  }
  ++p_;
  if (!digits) return true;
  uint32_t cp = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char h = peek();
    // At the end of the text peek() gives '\0', which is no hex digit, so a cut-off escape fails
    // here as well.
    if (!is_hex(h)) return fail("invalid escape sequence", at, p_ - at);
    // Setting bit 0x20 makes letters lower case: 'A' becomes 'a', giving 10. Eight digits just
    // fill the 32 bits, so cp cannot overflow.
    cp = cp * 16 + static_cast<uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    ++p_;
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return fail("escape is not a Unicode scalar value", at, p_ - at);
  }
  append_utf8(out, cp);
  return true;
}

bool Parser::basic_string(std::string& out) {
  const size_t start = p_++;
  while (true) {
    // A line break ends the search, so the error marks the opening quote and not some later line.
    if (eof() || peek() == '\n' || peek() == '\r') return fail("unterminated string", start);
    const auto c = static_cast<unsigned char>(s_[p_]);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!escape(out)) return false;
      continue;
    }
    if (is_control(c)) return fail_here("control character in a string");
    out += static_cast<char>(c);
    ++p_;
  }
}

// Like basic_string() but without escapes: a backslash is ordinary text, so the string cannot hold
// a single quote.
bool Parser::literal_string(std::string& out) {
  const size_t start = p_++;
  while (true) {
    if (eof() || peek() == '\n' || peek() == '\r') return fail("unterminated string", start);
    const auto c = static_cast<unsigned char>(s_[p_]);
    if (c == '\'') {
      ++p_;
      return true;
    }
    if (is_control(c)) return fail_here("control character in a string");
    out += static_cast<char>(c);
    ++p_;
  }
}

// At a run of quote characters inside a multi-line string: three or more close
// it, and up to two of them before the closing three belong to the text.
bool Parser::closing_quotes(char quote, std::string& out, bool& closed) {
  size_t n = 0;
  while (peek(n) == quote) ++n;
  // One or two quotes are plain text and the string goes on.
  if (n < 3) {
    out.append(n, quote);
    p_ += n;
    closed = false;
    return true;
  }
  // Of seven quotes, two become text, three close the string, and the last two stay unread for the
  // caller to refuse.
  if (n > 5) n = 5;
  out.append(n - 3, quote);
  p_ += n;
  closed = true;
  return true;
}

bool Parser::multiline_basic_string(std::string& out) {
  const size_t start = p_;
  p_ += 3;
  // A line break directly after the opening quotes isn't part of the value.
  if (peek() == '\n') ++p_;
  else if (peek() == '\r' && peek(1) == '\n') p_ += 2;
  while (true) {
    if (eof()) return fail("unterminated string", start, 3);
    const auto c = static_cast<unsigned char>(s_[p_]);
    if (c == '"') {
      bool closed;
      if (!closing_quotes('"', out, closed)) return false;
      if (closed) return true;
      continue;
    }
    if (c == '\\') {
      // A backslash with nothing but blanks before the line break joins lines: it and all white
      // space and line breaks up to the next other character are dropped. Otherwise p_ still
      // stands on the backslash for escape().
      size_t q = p_ + 1;
      while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
      if (q < s_.size() && (s_[q] == '\n' || (s_[q] == '\r' && q + 1 < s_.size() && s_[q + 1] == '\n'))) {
        p_ = q;
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' ||
                          (peek() == '\r' && peek(1) == '\n'))) {
          p_ += peek() == '\r' ? 2 : 1;
        }
        continue;
      }
      if (!escape(out)) return false;
      continue;
    }
    if (c == '\r' && peek(1) == '\n') {
      // The value gets a plain line feed whatever the document's line ending; the node's span
      // still covers the bytes as written.
      out += '\n';
      p_ += 2;
      continue;
    }
    if (c != '\n' && is_control(c)) return fail_here("control character in a string");
    out += static_cast<char>(c);
    ++p_;
  }
}

bool Parser::multiline_literal_string(std::string& out) {
  const size_t start = p_;
  p_ += 3;
  if (peek() == '\n') ++p_;
  else if (peek() == '\r' && peek(1) == '\n') p_ += 2;
  while (true) {
    if (eof()) return fail("unterminated string", start, 3);
    const auto c = static_cast<unsigned char>(s_[p_]);
    if (c == '\'') {
      bool closed;
      if (!closing_quotes('\'', out, closed)) return false;
      if (closed) return true;
      continue;
    }
    if (c == '\r' && peek(1) == '\n') {
      out += '\n';
      p_ += 2;
      continue;
    }
    if (c != '\n' && is_control(c)) return fail_here("control character in a string");
    out += static_cast<char>(c);
    ++p_;
  }
}

// Takes the longest run of number-like characters, then decides the kind by its shape. The text is
// stored as written, with sign, underscores and radix prefix, and is not converted.
bool Parser::number(TomlNode& out) {
  const size_t start = p_;
  while (!eof() && (is_bare_key_char(s_[p_]) || s_[p_] == '+' || s_[p_] == '.')) ++p_;
  const std::string_view tok = s_.substr(start, p_ - start);
  if (tok.empty()) return fail("expected a value", start);
  out.text.assign(tok);
  std::string_view body = tok;
  const bool sign = body.front() == '+' || body.front() == '-';
  if (sign) body.remove_prefix(1);
  if (body == "inf" || body == "nan") {
    out.kind = NodeKind::kFloat;
    return true;
  }
  const auto bad = [&](const char* what) { return fail(what, start, tok.size()); };
  // Must come before the split at 'e', or the hex digit in `0x1e5` would pass for an exponent. A
  // bare `0x` is too short for this branch and fails the decimal check below.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    if (sign) return bad("invalid integer");
    bool (*ok)(char) = body[1] == 'x' ? is_hex : body[1] == 'o' ? is_oct : is_bin;
    if (!digit_run(body.substr(2), ok)) return bad("invalid integer");
    out.kind = NodeKind::kInteger;
    return true;
  }
  size_t int_end = body.find_first_of(".eE");
  const std::string_view int_part = body.substr(0, int_end);
  // Refuses an empty integer part too, so `.5` is no float.
  if (!digit_run(int_part, is_digit)) return bad(int_end == std::string_view::npos ? "invalid integer" : "invalid float");
  // No leading zeros: `0` and `0.5` pass, `007` and `0_1` don't.
  if (int_part.size() > 1 && int_part[0] == '0') {
    return bad(int_end == std::string_view::npos ? "invalid integer" : "invalid float");
  }
  if (int_end == std::string_view::npos) {
    out.kind = NodeKind::kInteger;
    return true;
  }
  std::string_view rest = body.substr(int_end);
  if (rest.front() == '.') {
    size_t e = rest.find_first_of("eE");
    // With "3.14e-2", rest is ".14e-2" and e is 3, so "14" is checked and "e-2" remains. A point
    // needs digits after it: `1.` fails on the empty run.
    if (!digit_run(rest.substr(1, e == std::string_view::npos ? std::string_view::npos : e - 1), is_digit)) {
      return bad("invalid float");
    }
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e);
  }
  if (!rest.empty()) {
    rest.remove_prefix(1);  // e or E
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    // The exponent may have leading zeros, as in `1e06`, but not be empty.
    if (!digit_run(rest, is_digit)) return bad("invalid float");
  }
  out.kind = NodeKind::kFloat;
  return true;
}

// Reads `count` digits into `value`.
bool read_digits(std::string_view s, size_t& p, int count, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    // p stays where reading stopped, and callers use it as the end of the error span.
    if (p >= s.size() || !is_digit(s[p])) return false;
    value = value * 10 + (s[p++] - '0');
  }
  return true;
}

// Reads with a local p and moves p_ only on success. Seconds may be left out; the stored text then
// gets ":00", so "07:32" becomes "07:32:00".
bool Parser::time_part(std::string& out) {
  int h, m, sec = 0;
  const size_t start = p_;
  size_t p = p_;
  if (!read_digits(s_, p, 2, h) || p >= s_.size() || s_[p++] != ':' || !read_digits(s_, p, 2, m)) {
    return fail("invalid date-time", start, p - start);
  }
  bool has_seconds = false;
  if (p < s_.size() && s_[p] == ':') {
    ++p;
    if (!read_digits(s_, p, 2, sec)) return fail("invalid date-time", start, p - start);
    has_seconds = true;
  }
  // Second 60 is let through for leap seconds.
  if (h > 23 || m > 59 || sec > 60) return fail("invalid date-time", start, p - start);
  out.append(s_.substr(start, p - start));
  if (!has_seconds) out += ":00";
  // A fraction needs seconds before it. In `07:32.5` the point stays unread and date_time()
  // refuses it.
  if (has_seconds && p < s_.size() && s_[p] == '.') {
    const size_t f = p++;
    while (p < s_.size() && is_digit(s_[p])) ++p;
    if (p == f + 1) return fail("invalid date-time", start, p - start);
    out.append(s_.substr(f, p - f));
  }
  p_ = p;
  return true;
}

// Checks the ranges and stores one spelling: `1979-05-27 07:32z` becomes "1979-05-27T07:32:00Z". A
// local time, a date alone and a date-time without offset are accepted too.
bool Parser::date_time(TomlNode& out) {
  out.kind = NodeKind::kDateTime;
  const size_t start = p_;
  if (peek(2) == ':') {  // a local time
    if (!time_part(out.text)) return false;
  } else {
    int y, mo, d;
    size_t p = p_;
    // The first '-' needs no bounds check because value() has already seen it after the four
    // digits.
    if (!read_digits(s_, p, 4, y) || s_[p++] != '-' || !read_digits(s_, p, 2, mo) || p >= s_.size() ||
        s_[p++] != '-' || !read_digits(s_, p, 2, d)) {
      return fail("invalid date-time", start, p - start);
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month is tested before it indexes kDays. 2000 and 2024 are leap years, 1900 is not.
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) {
      return fail("invalid date-time", start, p - start);
    }
    out.text.assign(s_.substr(start, p - start));
    p_ = p;
    const char sep = peek();
    // A space counts as separator only when a time seems to follow, so in `1979-05-27 # note` the
    // date stands alone and the comment is left for line_end().
    if (sep == 'T' || sep == 't' || (sep == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':')) {
      ++p_;
      out.text += 'T';
      if (!time_part(out.text)) return false;
      if (peek() == 'Z' || peek() == 'z') {
        out.text += 'Z';
        ++p_;
      } else if (peek() == '+' || peek() == '-') {
        size_t q = p_ + 1;
        int oh, om;
        if (!read_digits(s_, q, 2, oh) || q >= s_.size() || s_[q++] != ':' || !read_digits(s_, q, 2, om) ||
            oh > 23 || om > 59) {
          return fail("invalid date-time", start, q - start);
        }
        out.text.append(s_.substr(p_, q - p_));
        p_ = q;
      }
    }
  }
  // Refuses text stuck to the value, such as `1979-05-27x` or an offset after a local time.
  if (!eof() && (is_bare_key_char(peek()) || peek() == '.' || peek() == ':' || peek() == '+')) {
    return fail("invalid date-time", start, p_ - start + 1);
  }
  return true;
}

}  // namespace

Result<TomlDocument, TomlReadError> parse_toml_document(std::string_view text) {
  TomlDocument doc;
  doc.text.assign(text);
  doc.root = std::make_unique<TomlNode>();
  // Parses the document's own copy, so the spans index doc.text and the caller's text need not
  // outlive the call.
  Parser parser(doc.text);
  if (!parser.run(*doc.root)) {
    TomlReadError error = std::move(parser.error);
    // The failed text moves into the error, whose span refers to it. The parser's view must not be
    // used after this.
    error.text = std::make_shared<const std::string>(std::move(doc.text));
    return Err(std::move(error));
  }
  return doc;
}

}  // namespace zelvane::toml
