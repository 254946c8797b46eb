// The record shapes of the text-mode JSON readers: a record is described by
// a table of its fields (name, reader, what an absent key or element means)
// and read in its object form or its array form by read_json_struct; an
// enumeration value is read in its bare-string or one-key-object form by
// read_json_enum; read_json_record reads one whole text. See json/reader.h
// for a worked example. Pure functions; any thread, one reader per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/member_of.h"
#include "json/fields.h"

namespace zelvane {

// What a field that is not given means: a refusal, or the value the record
// holds when default-constructed.
enum class JsonAbsent : uint8_t { kRequired, kDefault };

template <typename T>
struct JsonField {
  std::string_view name;
  Status<JsonError> (*read)(JsonReader&, T&);
  JsonAbsent in_object;  // key absent in the object form
  JsonAbsent in_array;   // element absent at the end of the array form
};

// `name` gives the texts "struct <name>" and "struct <name> with <N>
// elements"; a struct variant passes "variant <Enum>::<Variant>".
// At most 64 fields.
template <typename T>
struct JsonRecordShape {
  std::string_view name;
  std::span<const JsonField<T>> fields;
  bool refuse_unknown = false;  // unknown keys are refused, not skipped
};

// A field's read function: reads with Reader and stores into the member.
//   json_member<&Endpoint::pid, &read_json_u32>
template <auto Member, auto Reader>
Status<JsonError> json_member(JsonReader& r, member_record<Member>& rec) {
  auto v = Reader(r);
  if (!v.ok()) return Err(std::move(v).error());
  rec.*Member = std::move(v).value();
  return {};
}

// The position of the field that `key` names (exact, case-sensitive), or
// none: the key is skipped (or refused, in a record that refuses unknown keys).
template <typename T>
std::optional<size_t> json_field_index(const JsonRecordShape<T>& shape, std::string_view key) {
  for (size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].name == key) return i;
  return std::nullopt;
}

// Reads one record of `shape` from the reader (object or array form). Fields
// not given keep their value in `rec` (a default-constructed record unless
// the caller passes one).
template <typename T>
Result<T, JsonError> read_json_struct(JsonReader& r, const JsonRecordShape<T>& shape, T rec = T{}) {
  const auto& fields = shape.fields;
  int c = r.peek_after_whitespace();
  if (c == -1) return Err(r.peek_error(json_text::kEofValue));
  if (c == '[') {
    ZELVANE_TRY(r.enter());
    Status<JsonError> body = [&]() -> Status<JsonError> {
      bool first = true;
      for (size_t i = 0; i < fields.size(); ++i) {
        auto more = r.seq_has_next(first);
        if (!more.ok()) return Err(std::move(more).error());
        if (!*more) {
          if (fields[i].in_array == JsonAbsent::kDefault) continue;
          return Err(json_invalid_length(i, struct_len_text(shape.name, fields.size())));
        }
        ZELVANE_TRY(fields[i].read(r, rec));
      }
      return {};
    }();
    r.leave();
    if (!body.ok()) return Err(r.fail_seq(std::move(body).error()));
    ZELVANE_TRY(r.seq_end());
    return rec;
  }
  if (c == '{') {
    ZELVANE_TRY(r.enter());
    Status<JsonError> body = [&]() -> Status<JsonError> {
      uint64_t seen = 0;
      bool first = true;
      std::string_view key;
      for (;;) {
        auto more = r.map_next_key(first, key);
        if (!more.ok()) return Err(std::move(more).error());
        if (!*more) break;
        size_t i = 0;
        while (i < fields.size() && fields[i].name != key) ++i;
        if (i == fields.size()) {
          if (shape.refuse_unknown) {
            std::vector<std::string_view> names;
            for (const auto& f : fields) names.push_back(f.name);
            return Err(json_unknown_field(key, names));
          }
          ZELVANE_TRY(r.map_colon());
          ZELVANE_TRY(r.skip_value());
          continue;
        }
        if (seen & (uint64_t{1} << i)) return Err(json_duplicate_field(fields[i].name));
        ZELVANE_TRY(r.map_colon());
        ZELVANE_TRY(fields[i].read(r, rec));
        seen |= uint64_t{1} << i;
      }
      for (size_t i = 0; i < fields.size(); ++i)
        if (!(seen & (uint64_t{1} << i)) && fields[i].in_object == JsonAbsent::kRequired)
          return Err(json_missing_field(fields[i].name));
      return {};
    }();
    r.leave();
    if (!body.ok()) return Err(r.fail_map(std::move(body).error()));
    ZELVANE_TRY(r.map_end());
    return rec;
  }
  return Err(r.peek_invalid_type(struct_text(shape.name)));
}

// Reads one whole text: the record, then nothing but white space.
template <typename T>
Result<T, JsonError> read_json_record(std::string_view text, Result<T, JsonError> (*reader)(JsonReader&)) {
  JsonReader r(text);
  auto v = reader(r);
  if (!v.ok()) return Err(r.fix_position(std::move(v).error()));
  if (r.peek_after_whitespace() != -1) return Err(r.peek_error(json_text::kTrailingCharacters));
  return v;
}

// ---- enumerations ------------------------------------------------------------------

// An enumeration: its name ("Command"), its variant names in declaration
// order, and which variants have no fields (bit i for variant i).
struct JsonEnumShape {
  std::string_view name;
  std::span<const std::string_view> variants;
  uint64_t unit_variants = 0;
  bool is_unit(size_t i) const { return (unit_variants >> i) & 1; }
};

// Turns a variant name into its position, or refuses with "unknown variant
// `{}`, expected {}" (no position).
Result<size_t, JsonError> match_json_variant(std::string_view name,
                                             std::span<const std::string_view> variants);

// Given the reader just after the `{` of the one-key object form: reads the
// key, matches it, reads the `:`, and returns the variant's position with the
// cursor before the content.
Result<size_t, JsonError> read_json_variant_tag(JsonReader& r,
                                                std::span<const std::string_view> variants);

// The first half of read_json_enum: the variant's position, and whether it
// came in the object form (then the budget is spent, the tag read, and for a
// variant without fields its `null` content read too).
struct JsonVariantStart {
  size_t index = 0;
  bool in_object = false;
};
Result<JsonVariantStart, JsonError> begin_json_enum(JsonReader& r, const JsonEnumShape& shape);
// The second half, after the content of the object form: requires the `}`.
Status<JsonError> end_json_enum(JsonReader& r);

// Reads one enumeration value. `make_unit(i)` builds variant i without
// fields; `read_fields(reader, i)` reads the content of variant i with fields
// (usually read_json_struct with the "variant <Enum>::<Variant>" shape).
template <typename T, typename MakeUnit, typename ReadFields>
Result<T, JsonError> read_json_enum(JsonReader& r, const JsonEnumShape& shape, MakeUnit&& make_unit,
                                    ReadFields&& read_fields) {
  auto start = begin_json_enum(r, shape);
  if (!start.ok()) return Err(std::move(start).error());
  const size_t i = start->index;
  if (!start->in_object) return T(make_unit(i));
  Result<T, JsonError> value = shape.is_unit(i) ? Result<T, JsonError>(T(make_unit(i)))
                                                : Result<T, JsonError>(read_fields(r, i));
  if (!value.ok()) return value;
  ZELVANE_TRY(end_json_enum(r));
  return value;
}

}  // namespace zelvane
