// One row per field of a command's record: the member it fills, how the
// command line spells it (positional or option, names, value kind, choices,
// help), its JSON key and what leaving it out means, and its typed readers
// and writer. A record's rows are the only place its fields are described:
// the grammar's arguments, the conversion of matched values, the JSON
// reader and the JSON writer all come from them. Rows are built once and
// then only read; any thread may read them.
//
//   option<&command::Ls::limit, Optional<Count>>("limit", "limit", "LIMIT")
//       .help("Stop after this many keys")
//
// The key is both the JSON key and the argument's id in the matches. A
// non-optional value that is not `.required()` has a default: the text of
// the member in a default-constructed record.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_table.h"
#include "cli/convert.h"
#include "cli/matcher.h"
#include "cli/values.h"
#include "json/fields.h"
#include "json/record.h"

namespace zelvane::cli {

using Json = nlohmann::ordered_json;

// ---- value codecs --------------------------------------------------------------
// A codec turns one kind of command-line value into its member type and back
// into text (for defaults), and names its JSON reader and writer. Values come
// to `from_text` already checked by the matcher, so a refusal there is a
// broken invariant.

[[noreturn]] inline void broken_invariant() { std::abort(); }

template <typename R>
auto checked(R r) {
  if (!r.ok()) broken_invariant();
  return std::move(r).value();
}

struct Text {
  using type = std::string;
  static constexpr ValueKind kind = ValueKind::kText;
  static constexpr auto read_json = &read_json_string;
  static type from_text(const std::string& t) { return t; }
  static std::string to_text(const type& v) { return v; }
  static Json to_json(const type& v) { return v; }
};
struct Flag {
  using type = bool;
  static constexpr ValueKind kind = ValueKind::kFlag;
  static constexpr auto read_json = &read_json_bool;
  static type from_text(const std::string& t) { return t == "true"; }
  static Json to_json(type v) { return v; }
};
struct U64 {
  using type = uint64_t;
  static constexpr ValueKind kind = ValueKind::kU64;
  static constexpr auto read_json = &read_json_u64;
  static type from_text(const std::string& t) { return checked(parse_u64_value(t)); }
  static std::string to_text(type v) { return std::to_string(v); }
  static Json to_json(type v) { return v; }
};
// A count of things: the same values as U64, named "usize" in JSON refusals.
struct Count : U64 {
  static constexpr ValueKind kind = ValueKind::kCount;
  static constexpr auto read_json = &read_json_count;
};
struct Port {
  using type = uint16_t;
  static constexpr ValueKind kind = ValueKind::kPort;
  static constexpr auto read_json = &read_json_u16;
  static type from_text(const std::string& t) { return checked(parse_port_value(t)); }
  static std::string to_text(type v) { return std::to_string(v); }
  static Json to_json(type v) { return v; }
};
struct F64 {
  using type = double;
  static constexpr ValueKind kind = ValueKind::kF64;
  static constexpr auto read_json = &read_json_f64;
  static type from_text(const std::string& t) { return checked(parse_f64_value(t)); }
  // The shortest text that reads back as `v` ("1000" for 1000.0).
  static std::string to_text(type v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
  static Json to_json(type v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
};
struct F32 {
  using type = float;
  static constexpr ValueKind kind = ValueKind::kF32;
  static constexpr auto read_json = &read_json_f32;
  static type from_text(const std::string& t) { return checked(parse_f32_value(t)); }
  // Written widened to 64 bits: a stored 0.8 is 0.800000011920929.
  static Json to_json(type v) { return F64::to_json(static_cast<double>(v)); }
};
// A value that may be left out: absent from the line is none; JSON null.
template <typename C>
struct Optional {
  using type = std::optional<typename C::type>;
  using inner = C;
  static constexpr ValueKind kind = C::kind;
  static constexpr auto read_json = &read_json_optional<C::read_json>;
  static Json to_json(const type& v) { return v ? C::to_json(*v) : Json(nullptr); }
};
// An option that may be repeated; each occurrence adds one text.
struct TextList {
  using type = std::vector<std::string>;
  static constexpr ValueKind kind = ValueKind::kText;
  static constexpr auto read_json = &read_json_string_list;
  static Json to_json(const type& v) {
    Json out = Json::array();
    for (const auto& s : v) out.push_back(s);
    return out;
  }
};

template <typename V> struct default_codec;
template <> struct default_codec<std::string> { using type = Text; };
template <> struct default_codec<bool> { using type = Flag; };
template <> struct default_codec<uint64_t> { using type = U64; };
template <> struct default_codec<uint16_t> { using type = Port; };
template <> struct default_codec<double> { using type = F64; };
template <> struct default_codec<float> { using type = F32; };
template <> struct default_codec<std::vector<std::string>> { using type = TextList; };
template <typename V>
struct default_codec<std::optional<V>> { using type = Optional<typename default_codec<V>::type>; };

template <typename C> inline constexpr bool is_optional_codec = false;
template <typename C> inline constexpr bool is_optional_codec<Optional<C>> = true;

template <auto Member>
using member_value = std::remove_cvref_t<decltype(std::declval<member_record<Member>&>().*Member)>;

// ---- rows ----------------------------------------------------------------------

// How a row reaches the command line.
enum class FieldRole : uint8_t {
  kArgument,  // one positional or option
  kGroup,     // several options of a nested record (the persistence options)
  kActions,   // the next word: a nested subcommand
  kSender,    // never on the command line; filled by the sender of the JSON form
};

ConvertError missing_argument(std::string_view id);

template <typename Rec>
struct Field {
  std::string_view key;  // JSON key, and the argument's id in the matches
  FieldRole role = FieldRole::kArgument;
  ArgSpec arg;                          // kArgument
  std::vector<ArgSpec> (*group_args)() = nullptr;         // kGroup
  std::vector<CommandSpec> (*actions)() = nullptr;        // kActions
  JsonAbsent in_object = JsonAbsent::kRequired;
  JsonAbsent in_array = JsonAbsent::kRequired;
  Status<JsonError> (*read_json)(JsonReader&, Rec&) = nullptr;
  Json (*write_json)(const Rec&) = nullptr;
  // Fills the member from the matches of the record's own level.
  Status<ConvertError> (*convert)(const Matches&, std::string_view key, Rec&) = nullptr;

  Field&& help(std::string h) && { arg.help = std::move(h); return std::move(*this); }
  Field&& long_help(std::string h) && { arg.long_help = std::move(h); return std::move(*this); }
  Field&& choices(std::span<const std::string_view> words) && {
    arg.kind = ValueKind::kChoice;
    arg.choices.assign(words.begin(), words.end());
    return std::move(*this);
  }
  Field&& required() && {
    arg.required = true;
    arg.has_default = false;
    arg.default_value.clear();
    return std::move(*this);
  }
  Field&& global() && { arg.global = true; return std::move(*this); }
  Field&& hidden() && { arg.hidden = true; return std::move(*this); }
  Field&& short_name(char c) && { arg.short_name = c; return std::move(*this); }
  Field&& conflicts(std::vector<std::string> ids) && {
    arg.conflicts_with = std::move(ids);
    return std::move(*this);
  }
  Field&& requires_(std::vector<std::string> ids) && {
    arg.requires_ = std::move(ids);
    return std::move(*this);
  }
};

namespace field_detail {

template <auto Member, typename C>
Field<member_record<Member>> argument(std::string_view key, std::string long_name,
                                      std::string value_name) {
  using Rec = member_record<Member>;
  static_assert(std::is_same_v<member_value<Member>, typename C::type>,
                "the codec does not hold the member's type");
  Field<Rec> f;
  f.key = key;
  f.arg.id = std::string(key);
  f.arg.long_name = std::move(long_name);
  f.arg.value_name = std::move(value_name);
  f.arg.kind = C::kind;
  if constexpr (std::is_same_v<C, TextList>) f.arg.repeatable = true;
  if constexpr (requires(const typename C::type& v) { C::to_text(v); }) {
    f.arg.default_value = C::to_text(Rec{}.*Member);
    f.arg.has_default = true;
  }
  if constexpr (is_optional_codec<C>) f.in_object = JsonAbsent::kDefault;
  f.read_json = &json_member<Member, C::read_json>;
  f.write_json = [](const Rec& r) { return C::to_json(r.*Member); };
  f.convert = [](const Matches& m, std::string_view id, Rec& r) -> Status<ConvertError> {
    const auto* v = m.get(id);
    if constexpr (std::is_same_v<C, TextList>) {
      r.*Member = v ? *v : std::vector<std::string>{};
    } else if constexpr (is_optional_codec<C>) {
      if (v && !v->empty()) r.*Member = C::inner::from_text(v->back());
      else r.*Member = std::nullopt;
    } else {
      if (!v || v->empty()) return Err(missing_argument(id));
      r.*Member = C::from_text(v->back());
    }
    return {};
  };
  return f;
}

}  // namespace field_detail

// A positional argument shown as <VALUE_NAME>.
template <auto Member, typename C = typename default_codec<member_value<Member>>::type>
Field<member_record<Member>> positional(std::string_view key, std::string value_name) {
  return field_detail::argument<Member, C>(key, {}, std::move(value_name));
}
// An option `--long_name <VALUE_NAME>`.
template <auto Member, typename C = typename default_codec<member_value<Member>>::type>
Field<member_record<Member>> option(std::string_view key, std::string long_name,
                                    std::string value_name) {
  return field_detail::argument<Member, C>(key, std::move(long_name), std::move(value_name));
}
// A flag `--long_name`: true when given.
template <auto Member>
Field<member_record<Member>> flag(std::string_view key, std::string long_name) {
  return field_detail::argument<Member, Flag>(key, std::move(long_name), {});
}

// A member only the sender of the JSON form fills; it may be left out of
// either form.
template <auto Member, auto Reader, auto Writer>
Field<member_record<Member>> sender(std::string_view key) {
  using Rec = member_record<Member>;
  Field<Rec> f;
  f.key = key;
  f.role = FieldRole::kSender;
  f.in_object = f.in_array = JsonAbsent::kDefault;
  f.read_json = &json_member<Member, Reader>;
  f.write_json = [](const Rec& r) -> Json { return Writer(r.*Member); };
  return f;
}

// A nested record whose options sit on the record's own level.
template <auto Member, auto Args, auto Convert, auto Reader, auto Writer>
Field<member_record<Member>> group(std::string_view key) {
  using Rec = member_record<Member>;
  Field<Rec> f;
  f.key = key;
  f.role = FieldRole::kGroup;
  f.group_args = Args;
  f.read_json = &json_member<Member, Reader>;
  f.write_json = [](const Rec& r) -> Json { return Writer(r.*Member); };
  f.convert = [](const Matches& m, std::string_view, Rec& r) -> Status<ConvertError> {
    auto v = Convert(m);
    if (!v.ok()) return Err(std::move(v).error());
    r.*Member = std::move(v).value();
    return {};
  };
  return f;
}

// A nested subcommand level (`task add`): the member is its variant.
template <auto Member, auto Specs, auto Convert, auto Reader, auto Writer>
Field<member_record<Member>> actions(std::string_view key) {
  Field<member_record<Member>> f = group<Member, nullptr, Convert, Reader, Writer>(key);
  f.role = FieldRole::kActions;
  f.group_args = nullptr;
  f.actions = Specs;
  return f;
}

// ---- generic uses of a record's rows -----------------------------------------

// The grammar's arguments, in row order (a group's options in its place).
template <typename Rec>
std::vector<ArgSpec> record_args(std::span<const Field<Rec>> fields) {
  std::vector<ArgSpec> out;
  for (const auto& f : fields) {
    if (f.role == FieldRole::kArgument) out.push_back(f.arg);
    if (f.role == FieldRole::kGroup)
      for (auto& a : f.group_args()) out.push_back(std::move(a));
  }
  return out;
}

// The nested subcommands of a record with an actions row, or none.
template <typename Rec>
std::vector<CommandSpec> record_actions(std::span<const Field<Rec>> fields) {
  for (const auto& f : fields)
    if (f.role == FieldRole::kActions) return f.actions();
  return {};
}

// The record from the matches of its level; members of sender rows keep
// their defaults.
template <typename Rec>
Result<Rec, ConvertError> record_from_matches(std::span<const Field<Rec>> fields,
                                              const Matches& m) {
  Rec rec{};
  for (const auto& f : fields)
    if (f.convert) ZELVANE_TRY(f.convert(m, f.key, rec));
  return rec;
}

// The object of the record's fields, in row order.
template <typename Rec>
Json record_to_json(std::span<const Field<Rec>> fields, const Rec& rec) {
  Json out = Json::object();
  for (const auto& f : fields) out[std::string(f.key)] = f.write_json(rec);
  return out;
}

// The field table of the record reader (json/record.h); names point into the
// rows, which must outlive it.
template <typename Rec>
std::vector<JsonField<Rec>> record_json_fields(std::span<const Field<Rec>> fields) {
  std::vector<JsonField<Rec>> out;
  for (const auto& f : fields) out.push_back({f.key, f.read_json, f.in_object, f.in_array});
  return out;
}

}  // namespace zelvane::cli
