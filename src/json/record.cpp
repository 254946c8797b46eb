// The enumeration forms of the text-mode JSON readers.
#include "json/record.h"

namespace zelvane {

namespace t = json_text;

// Scans in table order and compares whole names exactly. The position returned is also the bit
// number that `is_unit` tests, so the order of `variants` must agree with the bits in
// `unit_variants`.
Result<size_t, JsonError> match_json_variant(std::string_view name,
                                             std::span<const std::string_view> variants) {
  for (size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == name) return i;
  return Err(json_unknown_variant(name, variants));
}

// The tag is the first key of the object, so an empty object is refused at its `}` rather than
// treated as a variant without content.
Result<size_t, JsonError> read_json_variant_tag(JsonReader& r,
                                                std::span<const std::string_view> variants) {
  int c = r.peek_after_whitespace();
  if (c == -1) return Err(r.peek_error(t::kEofObject));
  if (c == '}') return Err(r.peek_error(t::kExpectedValue));
  if (c != '"') return Err(r.peek_error(t::kKeyMustBeString));
  r.eat();
  auto name = r.parse_string();
  if (!name.ok()) return Err(std::move(name).error());
  // The name is matched before anything else is read, because the view from parse_string lasts
  // only until the next string.
  auto index = match_json_variant(*name, variants);
  // The match error carries no position. Stamping it here, before the colon is read, places it at
  // the key's closing quote.
  if (!index.ok()) return Err(r.fix_position(std::move(index).error()));
  ZELVANE_TRY(r.map_colon());
  return index;
}

// Branches on the first byte. The object form returns with one nesting level still spent, which
// end_json_enum gives back; the bare-string form spends none and needs no closing call.
Result<JsonVariantStart, JsonError> begin_json_enum(JsonReader& r, const JsonEnumShape& shape) {
  int c = r.peek_after_whitespace();
  if (c == '{') {
    ZELVANE_TRY(r.enter());
    auto index = read_json_variant_tag(r, shape.variants);
    if (!index.ok()) return Err(std::move(index).error());
    // In the object form a variant without fields must still have content, and that content must
    // be `null`: for a unit variant A, `{"A":null}` is accepted and `{"A":1}` is an invalid type.
    if (shape.is_unit(*index)) {
      int v = r.peek_after_whitespace();
      if (v == -1) return Err(r.peek_error(t::kEofValue));
      if (v != 'n') return Err(r.peek_invalid_type("unit"));
      r.eat();
      ZELVANE_TRY(r.parse_ident("ull"));
    }
    return JsonVariantStart{*index, true};
  }
  if (c == '"') {
    r.eat();
    auto name = r.parse_string();
    if (!name.ok()) return Err(std::move(name).error());
    auto index = match_json_variant(*name, shape.variants);
    if (!index.ok()) return Err(r.fix_position(std::move(index).error()));
    if (!shape.is_unit(*index)) return Err(json_invalid_type(kDescribeUnitVariant, "struct variant"));
    return JsonVariantStart{*index, false};
  }
  if (c == -1) return Err(r.peek_error(t::kEofValue));
  return Err(r.peek_error(t::kExpectedValue));
}

// The level is given back before the brace is checked, so this happens on a refusal too. A comma
// here is refused like any other byte, which holds the object to one key.
Status<JsonError> end_json_enum(JsonReader& r) {
  r.leave();
  int c = r.peek_after_whitespace();
  if (c == '}') {
    r.eat();
    return {};
  }
  return Err(r.peek_error(c == -1 ? t::kEofObject : t::kExpectedValue));
}

}  // namespace zelvane
