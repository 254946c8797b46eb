// The record shapes of the TOML documents: a record is described by a table of
// its fields (key, what an absent key means, the reader that stores the value
// into the record's member) and read in its table form, its array form or
// from a date-time by read_toml_struct. Pure functions; any thread may read
// its own trees.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/member_of.h"
#include "toml/readers.h"

namespace zelvane::toml {

// How a record treats an absent key: refused; none (but required in the array
// form); or its declared default (may be left off the array form).
enum class FieldMode { kRequired, kOptional, kDefaulted };

template <typename T>
struct TomlField {
  std::string_view key;
  FieldMode mode;
  TomlStatus (*read)(const TomlNode& value, T& rec);
  std::string_view alias = {};  // a second key accepted for the field, if any
};

// At most 64 fields.
template <typename T>
struct TomlRecordShape {
  std::string_view name;                 // shown as "struct {name}"
  std::span<const TomlField<T>> fields;  // declaration order
  bool strict;                           // refuse keys that name no field (else skip them)
  // When set, a lenient record hands it the keys it does not know instead of
  // skipping them.
  TomlStatus (*unknown)(const std::string& key, const TomlNode& value, T& rec) = nullptr;
};

// A field's read function: reads with Reader and stores into the member.
//   toml_member<&Fork::max_files, &read_toml_u64>
template <auto Member, auto Reader>
TomlStatus toml_member(const TomlNode& value, member_record<Member>& rec) {
  return assign_to(rec.*Member, Reader(value));
}

namespace toml_record_detail {
// A date-time seen as the one-entry table (under kDateTimeKey) that readers of
// tables are handed.
std::unique_ptr<TomlNode> datetime_as_table(const TomlNode& node);
// "unknown field `{key}`, expected ..." (or "there are no fields").
TomlReadError unknown_field(std::string_view key, std::span<const std::string_view> keys);
// "invalid length {items}, expected struct {name} with {fields} elements".
TomlReadError short_array(std::string_view name, size_t fields, size_t items, Span at);

template <typename T>
std::vector<std::string_view> field_keys(const TomlRecordShape<T>& shape) {
  std::vector<std::string_view> keys;
  for (const auto& f : shape.fields) keys.push_back(f.key);
  return keys;
}
}  // namespace toml_record_detail

// The position of the field `key` names (exactly; aliases aside), or the
// unknown-field refusal, without a position.
template <typename T>
TomlResult<size_t> toml_field_index(const TomlRecordShape<T>& shape, std::string_view key) {
  for (size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].key == key) return i;
  return Err(toml_record_detail::unknown_field(key, toml_record_detail::field_keys(shape)));
}

// Reads the fields of one record of `shape` into `rec` from a table (keys in
// bytewise order), from an array in the record's array form, or from a
// date-time. Fields not met keep their value in `rec`; a missing required
// field is refused.
template <typename T>
TomlStatus read_toml_fields(const TomlNode& node, const TomlRecordShape<T>& shape, T& rec) {
  const auto& fields = shape.fields;
  if (node.kind == NodeKind::kDateTime) {
    return read_toml_fields(*toml_record_detail::datetime_as_table(node), shape, rec);
  }
  if (node.kind == NodeKind::kArray) {
    size_t needed = 0;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].mode != FieldMode::kDefaulted) needed = i + 1;
    const size_t n = std::min(node.items.size(), fields.size());
    for (size_t i = 0; i < n; ++i) {
      auto st = fields[i].read(*node.items[i], rec);
      if (!st.ok()) {
        TomlReadError e = std::move(st).error();
        if (!e.position) e.position = node.items[i]->span;
        return Err(std::move(e));
      }
    }
    if (node.items.size() < needed) {
      return Err(toml_record_detail::short_array(shape.name, fields.size(), node.items.size(), node.span));
    }
    return {};
  }
  if (node.kind != NodeKind::kTable) return Err(invalid_type(node, "struct " + std::string(shape.name)));

  uint64_t seen = 0;
  for (const auto& [key, entry] : node.entries) {
    size_t i = 0;
    while (i < fields.size() && key != fields[i].key && (fields[i].alias.empty() || key != fields[i].alias)) ++i;
    if (i == fields.size()) {
      if (shape.strict) {
        TomlReadError e = toml_record_detail::unknown_field(key, toml_record_detail::field_keys(shape));
        e.position = entry.key;
        return Err(std::move(e));
      }
      auto st = shape.unknown ? shape.unknown(key, *entry.value, rec) : check_numbers(*entry.value);
      if (!st.ok()) return Err(under_key(std::move(st).error(), key, entry.value->span));
      continue;
    }
    if (seen >> i & 1) return Err(TomlReadError("duplicate field `" + std::string(fields[i].key) + "`", entry.key));
    seen |= uint64_t{1} << i;
    auto st = fields[i].read(*entry.value, rec);
    if (!st.ok()) return Err(under_key(std::move(st).error(), key, entry.value->span));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!(seen >> i & 1) && fields[i].mode == FieldMode::kRequired) {
      return Err(TomlReadError("missing field `" + std::string(fields[i].key) + "`", node.span));
    }
  }
  return {};
}

// Reads one record of `shape`, starting from a default-constructed one.
template <typename T>
TomlResult<T> read_toml_struct(const TomlNode& node, const TomlRecordShape<T>& shape) {
  T rec{};
  ZELVANE_TRY(read_toml_fields(node, shape, rec));
  return rec;
}

}  // namespace zelvane::toml
