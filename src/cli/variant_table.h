// One declaration per subcommand: its word on the command line, its name in
// the JSON form, its help texts and its field rows (field_table.h). A
// `VariantTable` holds the declarations of every alternative of a variant
// (a `Command`, or the actions of `task`), in the variant's own order, which
// the compiler checks; from it come the grammar's subcommands, the
// conversion of matches, the JSON reader and writer and the names. Built
// once; any thread may read it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "cli/field_table.h"

namespace zelvane::cli {

template <typename Rec>
struct Variant {
  std::string_view word;  // the subcommand as typed ("crash-writer")
  std::string_view name;  // the variant's name in the JSON form ("CrashWriter")
  std::string about;
  std::vector<Field<Rec>> fields;
  std::string long_about;
  bool hidden = false;
  // Carried out by the executor (exec/execute.h) on a store, on the command
  // line, in a batch script and in the daemon; the other commands have
  // handlers of their own.
  bool is_store_operation = false;
  // The field table of the record reader, naming the rows' keys.
  std::vector<JsonField<Rec>> json_fields;
  // The record's generic code over its rows. `variant` sets these, so they
  // are compiled where the declaration is built, one record at a time,
  // rather than all at once where the table is.
  Result<Rec, ConvertError> (*from_matches)(const Variant&, const Matches&) = nullptr;
  Json (*to_json)(const Variant&, const Rec&) = nullptr;
  Result<Rec, JsonError> (*read_json)(const Variant&, JsonReader&, std::string_view shape_name) = nullptr;

  Variant&& long_about_text(std::string t) && { long_about = std::move(t); return std::move(*this); }
  Variant&& hide() && { hidden = true; return std::move(*this); }
  Variant&& store_operation() && { is_store_operation = true; return std::move(*this); }
};

template <typename Rec>
Variant<Rec> variant(std::string_view word, std::string_view name, std::string about,
                     std::vector<Field<Rec>> fields = {}) {
  Variant<Rec> d{word, name, std::move(about), std::move(fields)};
  d.json_fields = record_json_fields(std::span<const Field<Rec>>(d.fields));
  d.from_matches = [](const Variant<Rec>& self, const Matches& m) {
    return record_from_matches(std::span(self.fields), m);
  };
  d.to_json = [](const Variant<Rec>& self, const Rec& rec) -> Json {
    return record_to_json(std::span(self.fields), rec);
  };
  d.read_json = [](const Variant<Rec>& self, JsonReader& r, std::string_view shape_name) {
    return read_json_struct(r, JsonRecordShape<Rec>{shape_name, std::span(self.json_fields)});
  };
  return d;
}

// Paragraphs joined by a blank line, for long help texts.
std::string paragraphs(std::initializer_list<const char*> ps);

ConvertError no_subcommand();
ConvertError unknown_subcommand(std::string_view word);

template <typename V, typename... Alts>
class VariantTable {
 public:
  // `enum_name` is the variant's name in JSON refusals ("Command").
  VariantTable(std::string_view enum_name, Variant<Alts>... decls)
      : decls_(std::move(decls)...) {
    static_assert(std::is_same_v<V, std::variant<Alts...>>,
                  "the declarations must follow the variant's alternatives in order");
    size_t i = 0;
    for_each([&](const auto& d) {
      names_[i] = d.name;
      if (d.fields.empty()) unit_ |= uint64_t{1} << i;
      shape_names_[i] = "variant " + std::string(enum_name) + "::" + std::string(d.name);
      ++i;
    });
    enum_name_ = enum_name;
  }
  VariantTable(const VariantTable&) = delete;
  VariantTable& operator=(const VariantTable&) = delete;

  // The grammar's subcommands, in declaration order.
  std::vector<CommandSpec> specs() const {
    std::vector<CommandSpec> out;
    for_each([&](const auto& d) {
      CommandSpec c;
      c.name = std::string(d.word);
      c.about = d.about;
      c.long_about = d.long_about;
      c.hidden = d.hidden;
      c.args = record_args(std::span(d.fields));
      c.subcommands = record_actions(std::span(d.fields));
      if (!c.subcommands.empty()) c.subcommand_required = c.help_when_empty = true;
      out.push_back(std::move(c));
    });
    return out;
  }

  // `parent` holds the matched subcommand.
  Result<V, ConvertError> from_matches(const Matches& parent) const {
    if (!parent.sub) return Err(no_subcommand());
    std::optional<Result<V, ConvertError>> out;
    for_each_indexed([&]<size_t I>(std::integral_constant<size_t, I>, const auto& d) {
      if (out || d.word != parent.sub_name) return;
      auto rec = d.from_matches(d, *parent.sub);
      if (rec.ok()) out.emplace(V(std::in_place_index<I>, std::move(rec).value()));
      else out.emplace(Err(std::move(rec).error()));
    });
    if (!out) return Err(unknown_subcommand(parent.sub_name));
    return std::move(*out);
  }

  // A variant without fields is the string of its name; one with fields is
  // an object with one key, its name, holding the object of its fields.
  Json to_json(const V& v) const {
    return std::visit(
        [&]<typename Alt>(const Alt& rec) -> Json {
          const auto& d = std::get<Variant<Alt>>(decls_);
          if (d.fields.empty()) return std::string(d.name);
          Json out = Json::object();
          out[std::string(d.name)] = d.to_json(d, rec);
          return out;
        },
        v);
  }

  Result<V, JsonError> read_json(JsonReader& r) const {
    const JsonEnumShape shape{enum_name_, names_, unit_};
    return read_json_enum<V>(
        r, shape, [&](size_t i) { return make_unit(i); },
        [&](JsonReader& reader, size_t i) { return read_fields(reader, i); });
  }

  std::string_view name(const V& v) const { return names_[v.index()]; }
  std::string_view word(const V& v) const {
    return std::visit([&]<typename Alt>(const Alt&) { return std::get<Variant<Alt>>(decls_).word; },
                      v);
  }
  bool is_store_operation(const V& v) const {
    return std::visit(
        [&]<typename Alt>(const Alt&) { return std::get<Variant<Alt>>(decls_).is_store_operation; }, v);
  }

 private:
  template <typename F>
  void for_each(F&& f) const {
    std::apply([&](const auto&... d) { (f(d), ...); }, decls_);
  }
  // f(std::integral_constant<size_t, I>, declaration I) for each I.
  template <typename F>
  void for_each_indexed(F&& f) const {
    [&]<size_t... I>(std::index_sequence<I...>) {
      (f(std::integral_constant<size_t, I>{}, std::get<I>(decls_)), ...);
    }(std::index_sequence_for<Alts...>{});
  }

  // A default-constructed variant i (a variant without fields, or the first
  // when the reader only needs a placeholder).
  V make_unit(size_t i) const {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      V out;
      ((I == i ? (out.template emplace<I>(), 0) : 0), ...);
      return out;
    }(std::index_sequence_for<Alts...>{});
  }

  Result<V, JsonError> read_fields(JsonReader& r, size_t i) const {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      std::optional<Result<V, JsonError>> out;
      ((I == i ? (out.emplace(read_alternative<I>(r)), 0) : 0), ...);
      return std::move(*out);
    }(std::index_sequence_for<Alts...>{});
  }

  template <size_t I>
  Result<V, JsonError> read_alternative(JsonReader& r) const {
    const auto& d = std::get<I>(decls_);
    auto rec = d.read_json(d, r, shape_names_[I]);
    if (!rec.ok()) return Err(std::move(rec).error());
    return V(std::in_place_index<I>, std::move(rec).value());
  }

  std::tuple<Variant<Alts>...> decls_;
  std::string_view enum_name_;
  std::array<std::string_view, sizeof...(Alts)> names_{};
  std::array<std::string, sizeof...(Alts)> shape_names_{};
  uint64_t unit_ = 0;
};

// The table of variant V: `make_variant_table<Command>("Command", variant<...>(...), ...)`.
template <typename V, typename... Alts>
VariantTable<V, Alts...> make_variant_table(std::string_view enum_name, Variant<Alts>... decls) {
  return VariantTable<V, Alts...>(enum_name, std::move(decls)...);
}

}  // namespace zelvane::cli
