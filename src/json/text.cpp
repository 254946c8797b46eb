// Whole JSON texts as values, read through the project's JSON reader.
#include "json/text.h"

#include <exception>
#include <vector>

#include "json/reader.h"

namespace zelvane {
namespace {

namespace t = json_text;
using Json = nlohmann::ordered_json;

// `c` is the byte the caller peeked, not yet consumed, or -1 at the end of the text. Each literal
// eats its first letter because parse_ident checks only the letters that remain.
Result<Json, JsonError> read_scalar(JsonReader& r, int c) {
  switch (c) {
    case 'n': r.eat(); ZELVANE_TRY(r.parse_ident("ull")); return Json(nullptr);
    case 't': r.eat(); ZELVANE_TRY(r.parse_ident("rue")); return Json(true);
    case 'f': r.eat(); ZELVANE_TRY(r.parse_ident("alse")); return Json(false);
    case '"': {
      r.eat();
      auto s = r.parse_string();
      if (!s.ok()) return Err(std::move(s).error());
      // The string is copied because the view may point into the reader's scratch buffer, which
      // the next string invalidates.
      return Json(std::string(*s));
    }
    default: break;
  }
  bool positive = true;
  if (c == '-') {
    // parse_number expects the cursor just after the minus sign and learns of the sign only
    // through `positive`.
    r.eat();
    positive = false;
  } else if (c < '0' || c > '9') {
    return Err(r.peek_error(c == -1 ? t::kEofValue : t::kExpectedValue));
  }
  auto n = r.parse_number(positive);
  if (!n.ok()) return Err(std::move(n).error());
  switch (n->kind) {
    case JsonNumber::Kind::kUnsigned: return Json(n->u);
    case JsonNumber::Kind::kNegative: return Json(n->i);
    case JsonNumber::Kind::kFloat: return Json(n->f);
  }
  return Json(n->f);
}

// One value of any depth, of at most `max_values` values in all. Containers
// are read with an explicit stack, so nesting costs no machine stack; the
// reader's budget bounds it.
Result<Json, JsonError> read_value(JsonReader& r, size_t max_values) {
  // One container that is still open. `first` is the comma state that the reader updates between
  // elements or members.
  struct Frame {
    Json value;
    std::string key;  // the member being read, for an object
    bool first = true;
  };
  std::vector<Frame> stack;
  // Adds a finished value to the innermost open container. Assigning by key keeps a repeated key
  // in its first place: `{"a":1,"b":2,"a":3}` becomes a=3, b=2.
  auto place = [&stack](Json value) {
    Frame& top = stack.back();
    if (top.value.is_array())
      top.value.push_back(std::move(value));
    else
      top.value[top.key] = std::move(value);
  };
  size_t values = 0;
  for (;;) {
    // At a value: open a container, or read a scalar into its container.
    int c = r.peek_after_whitespace();
    // Counted before the value is opened or read, so `[1,2]` counts three, and with a limit of 2
    // it is refused at the `2`.
    if (++values > max_values) return Err(r.peek_error(t::kValueLimit));
    if (c == '[' || c == '{') {
      ZELVANE_TRY(r.enter());
      // A new container goes straight on to the loop below, which closes it at once if it is
      // empty.
      stack.push_back(Frame{c == '[' ? Json::array() : Json::object(), {}, true});
    } else {
      auto scalar = read_scalar(r, c);
      if (!scalar.ok()) return Err(std::move(scalar).error());
      if (stack.empty()) return std::move(*scalar);
      place(std::move(*scalar));
    }
    // Move on to the next value, closing every container that ends first.
    for (;;) {
      // The stack cannot be empty here: a scalar with no container around it has already returned.
      // In `[[1],2]`, after the 1 this loop closes the inner array, places it in the outer one,
      // finds the comma and leaves to read the 2.
      Frame& top = stack.back();
      bool more = false;
      if (top.value.is_array()) {
        auto next = r.seq_has_next(top.first);
        if (!next.ok()) return Err(std::move(next).error());
        more = *next;
        if (!more) ZELVANE_TRY(r.seq_end());
      } else {
        std::string_view key;
        auto next = r.map_next_key(top.first, key);
        if (!next.ok()) return Err(std::move(next).error());
        more = *next;
        if (more) {
          // The key is copied into the frame because the view would not survive a string read
          // inside the member's value.
          top.key.assign(key);
          ZELVANE_TRY(r.map_colon());
        } else {
          ZELVANE_TRY(r.map_end());
        }
      }
      if (more) break;
      r.leave();
      // The value is moved out before the pop, which destroys the frame `top` refers to. After the
      // pop, `place` sees the parent, whose frame still holds the key this value belongs to.
      Json done = std::move(top.value);
      stack.pop_back();
      if (stack.empty()) return done;
      place(std::move(done));
    }
  }
}

}  // namespace

// A flat scan with one counter and no reader: 128 open brackets pass, and the 129th returns true
// at once.
bool json_nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped byte, so that `\"` does not end the string and brackets after it
      // are still taken as text.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > JsonReader::kNestingBudget) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Result<Json, JsonError> read_json_text(std::string_view text, size_t max_values) {
  JsonReader r(text);
  auto v = read_value(r, max_values);
  // Errors without a position get the last byte consumed; this must happen while the reader still
  // exists.
  if (!v.ok()) return Err(r.fix_position(std::move(v).error()));
  if (r.peek_after_whitespace() != -1) return Err(r.peek_error(t::kTrailingCharacters));
  return v;
}

// Passes no value limit, so the default of SIZE_MAX applies.
Result<Json, std::string> parse_json_text(std::string_view text) {
  auto v = read_json_text(text);
  if (!v.ok()) return Err(v.error().display());
  return std::move(*v);
}

Result<std::string, std::string> json_pretty_text(const Json& value) {
  try {
    // The strict handler makes dump throw on invalid UTF-8, and the catch turns that into the
    // refusal text. The `false` leaves non-ASCII characters unescaped.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return Err(std::string(e.what()));
  }
}

std::string json_compact_text(const Json& value) {
  // An indent of -1 puts everything on one line. The replace handler substitutes invalid bytes
  // instead of throwing, so this form needs no error result for them.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelvane
