// One declaration per MCP tool: its name, title and description, one row
// per argument binding a member of the tool's arguments record to its JSON
// key (with its type, help text and absence rule), the handler, and the
// traits the servers and the executor ask about. From the rows come the
// tool's schema, the reading of its arguments with their refusal texts
// (args.h), the writing of a record as a call (the command line's side) and
// the dispatch. Declarations are built once (table.cpp) and then only read;
// any thread may read them.
//
//   tool<GetArgs, arms::get>("zelvane_get", "Recall one memory", "Read ...",
//       {arg<&GetArgs::key>("key", "Key to read."), branch_arg()})
//       .brief(Brief::kRead)
//
// A member's type gives its codec: `std::string` and `uint64_t` are
// required, `std::optional<T>` may be left out or null, a list left out is
// empty. A handler reads its members when it needs them (`Args::read`), so
// each tool keeps its own order of checks and reads nothing it ignores.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/value.h"
#include "tools/args.h"
#include "tools/table.h"
#include "tools/tool_result.h"

namespace zelvane::tools {

class ToolSession;

// ---- codecs --------------------------------------------------------------------
// A codec reads one argument of a call (a refusal text else), gives its
// schema property, and writes a value back into a call. `kRequired` lists
// the argument in the schema's `required`.

template <typename T> struct ArgCodec;

template <> struct ArgCodec<std::string> {
  static constexpr bool kRequired = true;
  static ArgResult<std::string> read(const ordered_json& a, std::string_view k) { return required_string_arg(a, k); }
  static Json property(std::string_view help) { return string_property(help); }
  static ordered_json write(const std::string& v) { return v; }
};
template <> struct ArgCodec<std::optional<std::string>> {
  static constexpr bool kRequired = false;
  static ArgResult<std::optional<std::string>> read(const ordered_json& a, std::string_view k) {
    return string_arg(a, k);
  }
  static Json property(std::string_view help) { return string_property(help); }
  static ordered_json write(const std::string& v) { return v; }
};
template <> struct ArgCodec<uint64_t> {
  static constexpr bool kRequired = true;
  static ArgResult<uint64_t> read(const ordered_json& a, std::string_view k) { return required_whole_arg(a, k); }
  static Json property(std::string_view help) { return integer_property(help); }
  static ordered_json write(uint64_t v) { return v; }
};
template <> struct ArgCodec<std::optional<uint64_t>> {
  static constexpr bool kRequired = false;
  static ArgResult<std::optional<uint64_t>> read(const ordered_json& a, std::string_view k) { return whole_arg(a, k); }
  static Json property(std::string_view help) { return integer_property(help); }
  static ordered_json write(uint64_t v) { return v; }
};
template <> struct ArgCodec<std::optional<float>> {
  static constexpr bool kRequired = false;
  static ArgResult<std::optional<float>> read(const ordered_json& a, std::string_view k) { return number_arg(a, k); }
  static Json property(std::string_view help) { return number_property(help); }
  static ordered_json write(float v);  // widened; null when not finite
};
template <> struct ArgCodec<std::optional<bool>> {
  static constexpr bool kRequired = false;
  static ArgResult<std::optional<bool>> read(const ordered_json& a, std::string_view k) { return boolean_arg(a, k); }
  static Json property(std::string_view help) { return boolean_property(help); }
  static ordered_json write(bool v) { return v; }
};
template <> struct ArgCodec<TextPairs> {
  static constexpr bool kRequired = false;
  static ArgResult<TextPairs> read(const ordered_json& a, std::string_view k) { return text_pairs_arg(a, k); }
  static Json property(std::string_view help) { return object_property(help); }
  // A repeated name keeps its first place and takes the later text.
  static ordered_json write(const TextPairs& v);
};
template <> struct ArgCodec<std::vector<std::string>> {
  static constexpr bool kRequired = false;
  static ArgResult<std::vector<std::string>> read(const ordered_json& a, std::string_view k) {
    return string_list_arg(a, k);
  }
  static Json property(std::string_view help) { return string_array_property(help); }
  static ordered_json write(const std::vector<std::string>& v) { return v; }
};
template <> struct ArgCodec<std::optional<std::vector<std::string>>> {
  static constexpr bool kRequired = false;
  static ArgResult<std::optional<std::vector<std::string>>> read(const ordered_json& a, std::string_view k) {
    return optional_string_list_arg(a, k);
  }
  static Json property(std::string_view help) { return string_array_property(help); }
  static ordered_json write(const std::vector<std::string>& v) { return v; }
};
template <> struct ArgCodec<std::optional<std::vector<float>>> {
  static constexpr bool kRequired = false;
  static ArgResult<std::optional<std::vector<float>>> read(const ordered_json& a, std::string_view k) {
    return float_list_arg(a, k);
  }
  static Json property(std::string_view help) { return number_array_property(help); }
  static ordered_json write(const std::vector<float>& v);
};

// `namespace`: a usable namespace name ("`namespace` `{}` is not usable: {}").
struct NamespaceCodec {
  static constexpr bool kRequired = false;
  static ArgResult<std::optional<std::string>> read(const ordered_json& a, std::string_view k);
  static Json property(std::string_view help) { return string_property(help); }
  static ordered_json write(const std::string& v) { return v; }
};

// ---- rows ----------------------------------------------------------------------

template <auto Member> struct member_of;
template <typename R, typename V, V R::*M> struct member_of<M> {
  using record = R;
  using value = V;
};
template <auto Member> using member_record_t = typename member_of<Member>::record;
template <auto Member> using member_value_t = typename member_of<Member>::value;

// A distinct address for each member, by which a handler names a row.
template <auto Member> inline constexpr char kMemberTag = 0;
// A distinct address for each arguments record.
template <typename Rec> inline constexpr char kRecordTag = 0;

struct ArgRow {
  std::string_view key;
  Json property;           // the schema's property (enum words included)
  bool required = false;   // listed in the schema's `required`
  bool listed = true;      // false: sent by the command line only, not in the schema
  const void* member = nullptr;  // the member's tag; none for `branch`, which the dispatcher reads
  // The member in a record (void* is the record): the one function each row has of its own.
  void* (*member_in)(void* rec) = nullptr;
  // The codec's: reads the argument into the member (void* is the member).
  Status<std::string> (*read)(const ordered_json& args, std::string_view key, void* member) = nullptr;
  // Reads it as required: for an optional member that some uses need.
  Status<std::string> (*read_required)(const ordered_json& args, std::string_view key, void* member) = nullptr;
  // Adds the member to a call's arguments, unless it is absent or an empty list.
  void (*write)(const void* member, std::string_view key, ordered_json& args) = nullptr;

  ArgRow&& choices(std::vector<std::string_view> words) && {
    property = enum_property(property["description"].get<std::string>(), words);
    return std::move(*this);
  }
  ArgRow&& hidden() && {
    listed = false;
    return std::move(*this);
  }
};

namespace row_detail {
// The codec's work, once per codec rather than once per row.
template <typename C, typename V>
Status<std::string> read_into(const ordered_json& args, std::string_view key, void* member) {
  auto v = C::read(args, key);
  if (!v.ok()) return Err(std::move(v).error());
  *static_cast<V*>(member) = std::move(v).value();
  return {};
}
template <typename C, typename V>
void write_from(const void* member, std::string_view key, ordered_json& args);
template <typename T> inline constexpr bool is_optional = false;
template <typename T> inline constexpr bool is_optional<std::optional<T>> = true;
// An optional member without a value, or an empty list; a required member
// (a string or a number) is never absent.
template <typename T> bool is_empty(const T& v) {
  if constexpr (is_optional<T>) return !v.has_value();
  else if constexpr (std::is_same_v<T, std::string>) return false;
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}
template <typename T> const auto& present(const T& v) {
  if constexpr (is_optional<T>) return *v;
  else return v;
}
template <typename C, typename V>
void write_from(const void* member, std::string_view key, ordered_json& args) {
  const V& v = *static_cast<const V*>(member);
  if (!is_empty(v)) args[std::string(key)] = C::write(present(v));
}
}  // namespace row_detail

// The row of `Member` under `key`, with its help text. The codec is the
// member type's unless given.
template <auto Member, typename C = ArgCodec<member_value_t<Member>>>
ArgRow arg(std::string_view key, std::string_view help) {
  using Rec = member_record_t<Member>;
  using V = member_value_t<Member>;
  ArgRow row;
  row.key = key;
  row.property = C::property(help);
  row.required = C::kRequired;
  row.member = &kMemberTag<Member>;
  row.member_in = [](void* rec) -> void* { return &(static_cast<Rec*>(rec)->*Member); };
  row.read = &row_detail::read_into<C, V>;
  if constexpr (std::is_same_v<V, std::optional<std::string>>)
    row.read_required = &row_detail::read_into<ArgCodec<std::string>, V>;
  row.write = &row_detail::write_from<C, V>;
  return row;
}

// The rows several tools share, with their help texts.
inline constexpr std::string_view kNamespaceHelp =
    "Project namespace. Defaults to this session's, which the server instructions name; give "
    "another only to work on a different project.";
inline constexpr std::string_view kAllowSecretHelp =
    "Only after a write was refused as looking like a credential and it is not one: the rule "
    "id the refusal named (several separated by commas).";
inline constexpr std::string_view kBranchArg = "branch";
ArgRow branch_arg();  // read by the dispatcher for every tool
template <auto Member> ArgRow namespace_arg() { return arg<Member, NamespaceCodec>("namespace", kNamespaceHelp); }
template <auto Member> ArgRow allow_secret_arg() { return arg<Member>("allow_secret", kAllowSecretHelp); }

// ---- reading in a handler --------------------------------------------------------

// A call's arguments as the record of its tool: the rows read the members a
// handler asks for, in the order it asks. Built over a call (by the
// dispatcher) or over a record already read (the command line's own put),
// which reads nothing more.
template <typename Rec>
class Args {
 public:
  // `rows` and `json` must outlive this.
  Args(std::span<const ArgRow> rows, const ordered_json& json) : rows_(rows), json_(&json) {}
  explicit Args(Rec rec) : rec_(std::move(rec)) {}

  const Rec& operator*() const { return rec_; }
  const Rec* operator->() const { return &rec_; }
  Rec& record() { return rec_; }

  // Reads the members' rows in the order given; the first refusal stops.
  template <auto... Members>
  Status<std::string> read() {
    for (const void* member : std::initializer_list<const void*>{&kMemberTag<Members>...})
      ZELVANE_TRY(read_row(member, false));
    return {};
  }
  // Reads an optional member as a required one ("`{}` is required and ...").
  template <auto Member>
  Status<std::string> require() { return read_row(&kMemberTag<Member>, true); }
  // Whether the call gives the member's argument, not null (a record
  // already read: whether the member holds a value).
  template <auto Member>
  bool given() const {
    if (!json_) return !row_detail::is_empty(rec_.*Member);
    const ArgRow* row = row_of(&kMemberTag<Member>);
    return row && find_arg(*json_, row->key) != nullptr;
  }

 private:
  const ArgRow* row_of(const void* member) const {
    for (const auto& row : rows_)
      if (row.member == member) return &row;
    return nullptr;
  }
  Status<std::string> read_row(const void* member, bool required) {
    if (!json_) return {};
    const ArgRow* row = row_of(member);
    if (!row) return {};
    return (required ? row->read_required : row->read)(*json_, row->key, row->member_in(&rec_));
  }

  std::span<const ArgRow> rows_;
  const ordered_json* json_ = nullptr;
  Rec rec_{};
};

// Reads members into a handler's `Args` or returns the refusal as a Message.
#define ZELVANE_READ(args, ...)                                                                  \
  do {                                                                                           \
    auto read_status_ = (args).template read<__VA_ARGS__>();                                     \
    if (!read_status_.ok())                                                                      \
      return Err(::zelvane::tools::ToolError(::zelvane::tools::ToolError::Message{std::move(read_status_).error()})); \
  } while (0)

// ---- tools ---------------------------------------------------------------------

// What a call may wait on, for a server that runs brief calls on the thread
// that serves connections.
enum class Brief : uint8_t {
  kNo,     // reads files or waits on commands
  kRead,   // one key's read: always brief
  kWrite,  // one key's write: brief unless writes wait for the log's flush
};

// The branch the call's event names.
enum class EventBranch : uint8_t {
  kActedOn,  // `branch`, else the session's
  kNamed,    // the branch named by `name` (fork, checkout, discard)
  kMerge,    // "<source> -> <target>"
};

struct ToolDeclaration {
  ToolDefinition definition;  // name, title, description, schema
  std::vector<ArgRow> args;
  const void* record = nullptr;  // the arguments record's tag
  ToolOutcome (*run)(const ToolDeclaration&, ToolSession&, const std::string& branch, const ordered_json& args) =
      nullptr;
  Brief brevity = Brief::kNo;
  const void* slow_if_given = nullptr;  // the member whose argument makes a call not brief (a put's `sources`)
  bool waits = false;              // may wait long on something outside the store (an acceptance command)
  bool namespaced = false;         // acts on the namespace its `namespace` argument names
  EventBranch event_branch = EventBranch::kActedOn;

  ToolDeclaration&& brief(Brief b, const void* unless_given = nullptr) && {
    brevity = b;
    slow_if_given = unless_given;
    return std::move(*this);
  }
  ToolDeclaration&& may_wait() && {
    waits = true;
    return std::move(*this);
  }
  ToolDeclaration&& takes_namespace() && {
    namespaced = true;
    return std::move(*this);
  }
  ToolDeclaration&& names_branch(EventBranch b) && {
    event_branch = b;
    return std::move(*this);
  }
};

// The schema of the rows: {"type": "object", "properties", "required"}.
Json args_schema(std::span<const ArgRow> rows);

template <typename Rec>
using Handler = ToolOutcome (*)(ToolSession&, const std::string& branch, Args<Rec>&);

// The declaration of a tool whose arguments are a `Rec` and whose handler
// is `H`.
template <typename Rec, Handler<Rec> H>
ToolDeclaration tool(std::string_view name, std::string_view title, std::string description,
                     std::vector<ArgRow> args = {}) {
  ToolDeclaration d;
  d.definition = {name, title, std::move(description), args_schema(args)};
  d.args = std::move(args);
  d.record = &kRecordTag<Rec>;
  d.run = [](const ToolDeclaration& self, ToolSession& s, const std::string& branch, const ordered_json& json) {
    Args<Rec> a(self.args, json);
    return H(s, branch, a);
  };
  return d;
}

// A call of the tool whose arguments record is `Rec`: the command line
// fills the record and the rows write it as the arguments object.
struct ToolCall {
  std::string_view name;
  ordered_json arguments;
};
template <typename Rec>
ToolCall tool_call(const Rec& rec);

// Whether a call of `d` is brief enough to run on a thread that serves
// connections (see tool_call_is_brief); `slow_argument_given`: the call gives
// the argument that makes it slow.
bool declared_call_is_brief(const ToolDeclaration& d, bool slow_argument_given, bool writes_wait_for_flush);
template <typename Rec>
bool record_call_is_brief(bool slow_argument_given, bool writes_wait_for_flush);

// The declarations in table order; built on first use.
const std::vector<ToolDeclaration>& tool_declarations();
// The declaration named exactly `name`, or null.
const ToolDeclaration* find_declaration(std::string_view name);
// The declaration whose arguments record has this tag; it must exist.
const ToolDeclaration& declaration_of_record(const void* record_tag);

template <typename Rec>
bool record_call_is_brief(bool slow_argument_given, bool writes_wait_for_flush) {
  return declared_call_is_brief(declaration_of_record(&kRecordTag<Rec>), slow_argument_given, writes_wait_for_flush);
}

template <typename Rec>
ToolCall tool_call(const Rec& rec) {
  const ToolDeclaration& d = declaration_of_record(&kRecordTag<Rec>);
  ordered_json args = ordered_json::object();
  for (const auto& row : d.args)
    if (row.write) row.write(row.member_in(const_cast<Rec*>(&rec)), row.key, args);
  return {d.definition.name, std::move(args)};
}

}  // namespace zelvane::tools
