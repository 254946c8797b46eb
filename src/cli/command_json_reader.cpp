// Reader of the JSON form of a command. See command_json.h.
//
// Every struct variant is read in its object form (fields by name in any
// order, unknown keys skipped, a repeated field refused, missing required
// fields reported in declaration order) or its array form (fields by
// position). The JSON form takes no defaults from the command line: only
// optional fields and the fields that only the sender fills (`source_hashes`,
// `tasks`, `plan_file`, `acceptance`) may be left out.
#include <string_view>

#include "cli/command_json.h"
#include "json/fields.h"
#include "json/record.h"
#include "records/acceptance.h"
#include "records/persist_args.h"
#include "records/plan_task.h"

namespace zelvane {
namespace {

// Turns JSON into a Command through tables of fields. Each deserializer hands read_json_enum the
// variant names, a bit mask of the names without fields, and two callbacks: one builds a
// field-less variant from its index, the other picks the field table for it. read_variant reads
// the struct by that table and widen lifts it into the variant type. Task, Plan and Autopilot
// repeat this path one level down for their action. Names, masks and switch cases are tied
// together by index alone, so they must change together.
constexpr JsonAbsent kReq = JsonAbsent::kRequired;
constexpr JsonAbsent kDef = JsonAbsent::kDefault;

// Field of type T read by Reader: required in both forms, or optional
// (absent when left out of the object, but holding its array position).
template <auto Member, auto Reader>
constexpr auto req(std::string_view name) {
  using Rec = typename json_member_traits<decltype(Member)>::record;
  // The last two values tell what a missing field does, first in the object form, then in the
  // array form. Both have the same type, so swapping them would compile; it would matter in `opt`,
  // where they differ.
  return JsonField<Rec>{name, &json_member<Member, Reader>, kReq, kReq};
}
template <auto Member, auto Reader>
constexpr auto opt(std::string_view name) {
  using Rec = typename json_member_traits<decltype(Member)>::record;
  // An Ls object may omit limit, yet its array form still needs three elements, as in ["a", null,
  // true]. Otherwise full would slide into the place of limit.
  return JsonField<Rec>{name, &json_member<Member, Reader>, kDef, kReq};
}
// Filled only by the sender: may be left out of either form.
template <auto Member, auto Reader>
constexpr auto sender(std::string_view name) {
  using Rec = typename json_member_traits<decltype(Member)>::record;
  return JsonField<Rec>{name, &json_member<Member, Reader>, kDef, kDef};
}

// These are constexpr function pointers because req, opt and sender take the reader as a template
// argument, which must be a constant expression.
constexpr auto kString = &read_json_string;
constexpr auto kOptString = &read_json_optional<&read_json_string>;
constexpr auto kOptU64 = &read_json_optional<&read_json_u64>;
constexpr auto kOptCount = &read_json_optional<&read_json_count>;
constexpr auto kStrings = &read_json_string_list;
constexpr auto kBool = &read_json_bool;
constexpr auto kU64 = &read_json_u64;
constexpr auto kCount = &read_json_count;

// The two layers of optional differ: the outer one is empty when no hashes were given at all, the
// inner one when a single source has no hash. {"a.txt":"9f","b.txt":null} gives a map of two
// entries, the second with an empty value.
Result<std::optional<std::map<std::string, std::optional<std::string>>>, JsonError>
read_source_hashes(JsonReader& r) {
  return read_json_optional<&read_json_map<&read_json_optional<&read_json_string>>>(r);
}

// T and N are deduced from the table. The span only points at the caller's array, which must live
// until the read returns; the tables below are static constexpr and do.
template <typename T, size_t N>
Result<T, JsonError> read_variant(JsonReader& r, std::string_view shape_name,
                                  const JsonField<T> (&fields)[N]) {
  JsonRecordShape<T> shape{shape_name, std::span<const JsonField<T>>(fields, N)};
  return read_json_struct(r, shape);
}

// The caller names Out; T follows from the argument. An error passes through unchanged, while a
// success moves the struct into the variant, so a Result of Get becomes a Result of Command
// holding Get.
template <typename Out, typename T>
Result<Out, JsonError> widen(Result<T, JsonError> r) {
  if (!r.ok()) return Err(std::move(r).error());
  return Out(std::move(r).value());
}

// ---- action enums ----------------------------------------------------------

constexpr std::string_view kTaskNames[] = {"Add", "Claim", "Renew", "Release", "Done", "List"};
constexpr std::string_view kPlanNames[] = {"Write", "Check", "Show", "New", "Templates"};
constexpr std::string_view kAutopilotNames[] = {"Status", "On",    "Off",
                                                "Rules",  "Check", "Hook"};

// i is the index of the name in kTaskNames. List, at 5, is taken by the default branch, so a name
// added after it would be read as List until it gets its own case.
Result<TaskAction, JsonError> read_task_fields(JsonReader& r, size_t i) {
  using namespace task_action;
  switch (i) {
    case 0: {
      // depends_on is required even for a task without dependencies, so [] must be written out.
      // The table order is also the array order, which makes timeout_seconds the sixth element.
      static constexpr JsonField<Add> f[] = {
          req<&Add::title, kString>("title"),
          opt<&Add::id, kOptString>("id"),
          opt<&Add::detail, kOptString>("detail"),
          req<&Add::depends_on, kStrings>("depends_on"),
          opt<&Add::accept, kOptString>("accept"),
          opt<&Add::timeout_seconds, kOptU64>("timeout_seconds")};
      return widen<TaskAction>(read_variant(r, "variant TaskAction::Add", f));
    }
    case 1: {
      static constexpr JsonField<Claim> f[] = {req<&Claim::id, kString>("id"),
                                               req<&Claim::lease, kU64>("lease")};
      return widen<TaskAction>(read_variant(r, "variant TaskAction::Claim", f));
    }
    case 2: {
      static constexpr JsonField<Renew> f[] = {req<&Renew::id, kString>("id")};
      return widen<TaskAction>(read_variant(r, "variant TaskAction::Renew", f));
    }
    case 3: {
      static constexpr JsonField<Release> f[] = {req<&Release::id, kString>("id")};
      return widen<TaskAction>(read_variant(r, "variant TaskAction::Release", f));
    }
    case 4: {
      static constexpr JsonField<Done> f[] = {
          req<&Done::id, kString>("id"), opt<&Done::fork, kOptString>("fork"),
          sender<&Done::acceptance, &acceptance_from_json>("acceptance")};
      return widen<TaskAction>(read_variant(r, "variant TaskAction::Done", f));
    }
    default: {
      static constexpr JsonField<List> f[] = {req<&List::status, kString>("status")};
      return widen<TaskAction>(read_variant(r, "variant TaskAction::List", f));
    }
  }
}

// Handles the indexes that carry fields: 0, 1 and, through default, 3 for New. Show at 2 and
// Templates at 4 go to make_unit_plan instead; without their mask bits they would be read here as
// New.
Result<PlanAction, JsonError> read_plan_fields(JsonReader& r, size_t i) {
  using namespace plan_action;
  switch (i) {
    case 0: {
      // Nothing is required in the object form, so {} reads as a Write with no member set. The
      // array form must hold file, but may stop there because tasks and plan_file come last.
      static constexpr JsonField<Write> f[] = {
          opt<&Write::file, kOptString>("file"),
          sender<&Write::tasks, &read_json_opt_plan_tasks>("tasks"),
          sender<&Write::plan_file, kOptString>("plan_file")};
      return widen<PlanAction>(read_variant(r, "variant PlanAction::Write", f));
    }
    case 1: {
      static constexpr JsonField<Check> f[] = {opt<&Check::file, kOptString>("file")};
      return widen<PlanAction>(read_variant(r, "variant PlanAction::Check", f));
    }
    default: {
      // The member ends in an underscore because template is a C++ keyword; the JSON name does
      // not.
      static constexpr JsonField<New> f[] = {req<&New::template_, kString>("template"),
                                             opt<&New::file, kOptString>("file"),
                                             req<&New::force, kBool>("force")};
      return widen<PlanAction>(read_variant(r, "variant PlanAction::New", f));
    }
  }
}

// Only 4 and 5 are meant to arrive here, since the mask marks 0 to 3 as field-less. Whatever is
// not Check is read as Hook.
Result<AutopilotAction, JsonError> read_autopilot_fields(JsonReader& r, size_t i) {
  using namespace autopilot_action;
  if (i == 4) {
    static constexpr JsonField<Check> f[] = {req<&Check::command, kString>("command")};
    return widen<AutopilotAction>(read_variant(r, "variant AutopilotAction::Check", f));
  }
  static constexpr JsonField<Hook> f[] = {req<&Hook::client, kString>("client")};
  return widen<AutopilotAction>(read_variant(r, "variant AutopilotAction::Hook", f));
}

// ---- commands --------------------------------------------------------------

constexpr std::string_view kCommandNames[] = {
    "Put",     "Get",       "Del",     "Ls",          "Search",   "Fork",        "Merge",
    "Discard", "Find",      "Task",    "Plan",        "Facts",    "Maintain",    "Flags",
    "Lessons", "Stats",     "Branches", "Log",        "At",       "Diff",        "Run",
    "Mcp",     "Tools",     "Call",    "Init",        "Autopilot", "Doctor",     "CrashWriter",
    "Serve",   "Stop",      "Completions", "Watch",   "Brain",    "Demo"};
// Catches a command added to the variant but not to the names, or the reverse. It compares counts
// only, so two swapped names still compile and would send the fields of one command to the table
// of the other.
static_assert(std::size(kCommandNames) == std::variant_size_v<Command>);
// Counted from zero in kCommandNames. Inserting a name before Branches or Stop shifts their index,
// and these constants and the case labels below must follow.
constexpr size_t kBranchesIndex = 16;
constexpr size_t kStopIndex = 29;

// The labels skip 16 and 29, the two commands without fields, and default stands for 33, Demo. A
// command appended to the names without a case here would be parsed with the table of Demo.
Result<Command, JsonError> read_command_fields(JsonReader& r, size_t i) {
  using namespace command;
  switch (i) {
    case 0: {
      // source_hashes may be missing from the object, but an array cannot stop before it:
      // allow_secret comes later and must hold its position. A Put array therefore needs all nine
      // elements, with null as the eighth when there are no hashes.
      static constexpr JsonField<Put> f[] = {
          req<&Put::key, kString>("key"),
          req<&Put::value, kString>("value"),
          opt<&Put::importance, &read_json_optional<&read_json_f32>>("importance"),
          opt<&Put::embedding, kOptString>("embedding"),
          opt<&Put::ttl_commits, kOptU64>("ttl_commits"),
          req<&Put::meta, kStrings>("meta"),
          req<&Put::sources, kStrings>("sources"),
          sender<&Put::source_hashes, &read_source_hashes>("source_hashes"),
          opt<&Put::allow_secret, kOptString>("allow_secret")};
      return widen<Command>(read_variant(r, "variant Command::Put", f));
    }
    case 1: {
      static constexpr JsonField<Get> f[] = {req<&Get::key, kString>("key")};
      return widen<Command>(read_variant(r, "variant Command::Get", f));
    }
    case 2: {
      static constexpr JsonField<Del> f[] = {req<&Del::key, kString>("key")};
      return widen<Command>(read_variant(r, "variant Command::Del", f));
    }
    case 3: {
      static constexpr JsonField<Ls> f[] = {req<&Ls::prefix, kString>("prefix"),
                                            opt<&Ls::limit, kOptCount>("limit"),
                                            req<&Ls::full, kBool>("full")};
      return widen<Command>(read_variant(r, "variant Command::Ls", f));
    }
    case 4: {
      static constexpr JsonField<Search> f[] = {req<&Search::embedding, kString>("embedding"),
                                                req<&Search::k, kCount>("k"),
                                                opt<&Search::prefix, kOptString>("prefix")};
      return widen<Command>(read_variant(r, "variant Command::Search", f));
    }
    case 5: {
      static constexpr JsonField<Fork> f[] = {req<&Fork::name, kString>("name"),
                                              opt<&Fork::from, kOptString>("from"),
                                              opt<&Fork::at_seq, kOptU64>("at_seq")};
      return widen<Command>(read_variant(r, "variant Command::Fork", f));
    }
    case 6: {
      static constexpr JsonField<Merge> f[] = {req<&Merge::source, kString>("source"),
                                               opt<&Merge::target, kOptString>("target"),
                                               req<&Merge::policy, kString>("policy")};
      return widen<Command>(read_variant(r, "variant Command::Merge", f));
    }
    case 7: {
      static constexpr JsonField<Discard> f[] = {
          req<&Discard::name, kString>("name"), opt<&Discard::lesson, kOptString>("lesson"),
          opt<&Discard::allow_secret, kOptString>("allow_secret")};
      return widen<Command>(read_variant(r, "variant Command::Discard", f));
    }
    case 8: {
      static constexpr JsonField<Find> f[] = {req<&Find::text, kString>("text"),
                                              req<&Find::k, kCount>("k"),
                                              opt<&Find::prefix, kOptString>("prefix")};
      return widen<Command>(read_variant(r, "variant Command::Find", f));
    }
    case 9: {
      // The action goes back through read_json_enum with its own names, so tags nest:
      // {"Task":{"action":{"Claim":{"id":"t1","lease":60}}}}. The other two fields stay in the
      // outer object, beside the action.
      static constexpr JsonField<Task> f[] = {
          req<&Task::action, &task_action_deserialize>("action"),
          opt<&Task::namespace_, kOptString>("namespace"),
          opt<&Task::allow_secret, kOptString>("allow_secret")};
      return widen<Command>(read_variant(r, "variant Command::Task", f));
    }
    case 10: {
      // An action without fields is a bare string here, as in {"action":"Show"}, while New comes
      // as a tagged object.
      static constexpr JsonField<Plan> f[] = {
          req<&Plan::action, &plan_action_deserialize>("action"),
          opt<&Plan::namespace_, kOptString>("namespace"),
          opt<&Plan::allow_secret, kOptString>("allow_secret")};
      return widen<Command>(read_variant(r, "variant Command::Plan", f));
    }
    case 11: {
      static constexpr JsonField<Facts> f[] = {opt<&Facts::prefix, kOptString>("prefix"),
                                               opt<&Facts::namespace_, kOptString>("namespace")};
      return widen<Command>(read_variant(r, "variant Command::Facts", f));
    }
    case 12: {
      static constexpr JsonField<Maintain> f[] = {
          req<&Maintain::setting, kString>("setting"),
          opt<&Maintain::namespace_, kOptString>("namespace")};
      return widen<Command>(read_variant(r, "variant Command::Maintain", f));
    }
    case 13: {
      static constexpr JsonField<Flags> f[] = {opt<&Flags::namespace_, kOptString>("namespace")};
      return widen<Command>(read_variant(r, "variant Command::Flags", f));
    }
    case 14: {
      static constexpr JsonField<Lessons> f[] = {
          opt<&Lessons::namespace_, kOptString>("namespace")};
      return widen<Command>(read_variant(r, "variant Command::Lessons", f));
    }
    case 15: {
      static constexpr JsonField<Stats> f[] = {opt<&Stats::project, kOptString>("project")};
      return widen<Command>(read_variant(r, "variant Command::Stats", f));
    }
    // There is no case 16 because Branches has no fields; make_unit_command builds it.
    case 17: {
      static constexpr JsonField<Log> f[] = {opt<&Log::limit, kOptCount>("limit"),
                                             req<&Log::graph, kBool>("graph")};
      return widen<Command>(read_variant(r, "variant Command::Log", f));
    }
    case 18: {
      static constexpr JsonField<At> f[] = {
          req<&At::seq, kU64>("seq"), opt<&At::key, kOptString>("key"),
          opt<&At::prefix, kOptString>("prefix"), req<&At::full, kBool>("full")};
      return widen<Command>(read_variant(r, "variant Command::At", f));
    }
    case 19: {
      static constexpr JsonField<Diff> f[] = {req<&Diff::a, kString>("a"),
                                              req<&Diff::b, kString>("b")};
      return widen<Command>(read_variant(r, "variant Command::Diff", f));
    }
    case 20: {
      static constexpr JsonField<Run> f[] = {req<&Run::script, kString>("script")};
      return widen<Command>(read_variant(r, "variant Command::Run", f));
    }
    case 21: {
      static constexpr JsonField<Mcp> f[] = {req<&Mcp::persist, &read_persist_args>("persist"),
                                             opt<&Mcp::namespace_, kOptString>("namespace")};
      return widen<Command>(read_variant(r, "variant Command::Mcp", f));
    }
    case 22: {
      static constexpr JsonField<Tools> f[] = {req<&Tools::format, kString>("format")};
      return widen<Command>(read_variant(r, "variant Command::Tools", f));
    }
    case 23: {
      // arguments is read as one string. If it holds JSON, that text is passed on unparsed.
      static constexpr JsonField<Call> f[] = {req<&Call::tool, kString>("tool"),
                                              req<&Call::arguments, kString>("arguments")};
      return widen<Command>(read_variant(r, "variant Command::Call", f));
    }
    case 24: {
      // All seven are required, so false and an empty client list must be spelled out. Five of
      // them are flags of the same type, and reordering those would silently change the meaning of
      // array input.
      static constexpr JsonField<Init> f[] = {
          req<&Init::dry_run, kBool>("dry_run"), req<&Init::client, kStrings>("client"),
          req<&Init::scope, kString>("scope"),   req<&Init::project, kBool>("project"),
          req<&Init::all, kBool>("all"),         req<&Init::remove, kBool>("remove"),
          req<&Init::autopilot, kBool>("autopilot")};
      return widen<Command>(read_variant(r, "variant Command::Init", f));
    }
    case 25: {
      static constexpr JsonField<Autopilot> f[] = {
          req<&Autopilot::action, &autopilot_action_deserialize>("action")};
      return widen<Command>(read_variant(r, "variant Command::Autopilot", f));
    }
    case 26: {
      static constexpr JsonField<Doctor> f[] = {req<&Doctor::verbose, kBool>("verbose")};
      return widen<Command>(read_variant(r, "variant Command::Doctor", f));
    }
    case 27: {
      static constexpr JsonField<CrashWriter> f[] = {
          req<&CrashWriter::persist, &read_persist_args>("persist"),
          req<&CrashWriter::progress, kString>("progress"),
          req<&CrashWriter::limit, kU64>("limit")};
      return widen<Command>(read_variant(r, "variant Command::CrashWriter", f));
    }
    case 28: {
      // port goes through the 16-bit reader, so 65535 is the largest value that fits, the same
      // range as ValueKind::kPort on the command line. session_timeout has no default here.
      static constexpr JsonField<Serve> f[] = {
          req<&Serve::persist, &read_persist_args>("persist"),
          req<&Serve::port, &read_json_u16>("port"),
          req<&Serve::session_timeout, kU64>("session_timeout")};
      return widen<Command>(read_variant(r, "variant Command::Serve", f));
    }
    case 30: {
      static constexpr JsonField<Completions> f[] = {
          req<&Completions::shell, kString>("shell")};
      return widen<Command>(read_variant(r, "variant Command::Completions", f));
    }
    case 31: {
      static constexpr JsonField<Watch> f[] = {opt<&Watch::count, kOptCount>("count")};
      return widen<Command>(read_variant(r, "variant Command::Watch", f));
    }
    case 32: {
      static constexpr JsonField<Brain> f[] = {req<&Brain::no_open, kBool>("no_open")};
      return widen<Command>(read_variant(r, "variant Command::Brain", f));
    }
    default: {
      static constexpr JsonField<Demo> f[] = {
          req<&Demo::no_open, kBool>("no_open"), req<&Demo::fast, kBool>("fast"),
          req<&Demo::exit, kBool>("exit"), opt<&Demo::agents, kOptString>("agents")};
      return widen<Command>(read_variant(r, "variant Command::Demo", f));
    }
  }
}

// Serves the two indexes set in the Command mask. Another field-less command needs its own test
// here, or it would come out as Branches.
Command make_unit_command(size_t i) {
  if (i == kStopIndex) return command::Stop{};
  return command::Branches{};
}

PlanAction make_unit_plan(size_t i) {
  if (i == 2) return plan_action::Show{};
  return plan_action::Templates{};
}

AutopilotAction make_unit_autopilot(size_t i) {
  switch (i) {
    case 0: return autopilot_action::Status{};
    case 1: return autopilot_action::On{};
    case 2: return autopilot_action::Off{};
    default: return autopilot_action::Rules{};
  }
}

}  // namespace

Result<Command, JsonError> command_deserialize(JsonReader& r) {
  // The third value marks field-less names by bit: 2^16 + 2^29 = 536936448. With 64 bits, a name
  // at index 64 or above could not be marked.
  static constexpr JsonEnumShape shape{
      "Command", kCommandNames, (uint64_t{1} << kBranchesIndex) | (uint64_t{1} << kStopIndex)};
  return read_json_enum<Command>(r, shape, make_unit_command, read_command_fields);
}

Result<TaskAction, JsonError> task_action_deserialize(JsonReader& r) {
  static constexpr JsonEnumShape shape{"TaskAction", kTaskNames, 0};
  // Mask 0 says that every task action has fields. The lambda fills the builder parameter of
  // read_json_enum, and its Add{} is just a value of the right type.
  return read_json_enum<TaskAction>(
      r, shape, [](size_t) -> TaskAction { return task_action::Add{}; }, read_task_fields);
}

Result<PlanAction, JsonError> plan_action_deserialize(JsonReader& r) {
  // Bits 2 and 4 stand for Show and Templates, giving 4 + 16 = 20. They must agree with the tests
  // in make_unit_plan.
  static constexpr JsonEnumShape shape{"PlanAction", kPlanNames,
                                       (uint64_t{1} << 2) | (uint64_t{1} << 4)};
  return read_json_enum<PlanAction>(r, shape, make_unit_plan, read_plan_fields);
}

Result<AutopilotAction, JsonError> autopilot_action_deserialize(JsonReader& r) {
  // The four low bits cover Status, On, Off and Rules, so Check and Hook must stay behind them in
  // kAutopilotNames.
  static constexpr JsonEnumShape shape{"AutopilotAction", kAutopilotNames, 0b1111};
  return read_json_enum<AutopilotAction>(r, shape, make_unit_autopilot, read_autopilot_fields);
}

// Entry point for a complete text instead of an open reader; it returns either the command or the
// JsonError of the read.
Result<Command, JsonError> command_from_json_text(std::string_view text) {
  return read_json_record<Command>(text, &command_deserialize);
}

}  // namespace zelvane
