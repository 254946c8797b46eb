// Writer of the JSON form of a command. See command_json.h.
#include <cmath>

#include "cli/command_json.h"
#include "records/acceptance.h"
#include "records/persist_args.h"
#include "records/plan_task.h"

namespace zelvane {
namespace {

using Json = nlohmann::ordered_json;

// Turns a command into ordered JSON, the counterpart of the deserializers. std::visit picks the
// overload for the variant held; one with fields becomes an object with a single key, its name,
// and one without fields becomes a bare string. Task, Plan and Autopilot call the serializer of
// their action, which works the same way one level down. Unset optionals are written as null
// instead of being dropped, so the set of keys in a variant is fixed. Names and field order follow
// the tables of the reader.
template <typename T>
Json opt(const std::optional<T>& v) {
  // The parentheses matter: with this library Json{*v} in braces can wrap the value in an array of
  // one element. An optional holding 5 gives 5, an empty one null.
  return v ? Json(*v) : Json(nullptr);
}

// JSON has no infinity or NaN, so both become null. An importance of infinity is then written just
// like one that was never set.
Json number(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

// Callers pass a braced list of pairs, which the library turns into an object because every
// element is a two-element list that starts with a string. tagged("Get", {{"key", "a"}}) gives
// {"Get":{"key":"a"}}.
Json tagged(const char* name, Json fields) {
  Json out = Json::object();
  out[name] = std::move(fields);
  return out;
}

Json strings(const std::vector<std::string>& v) {
  // Starting from an explicit array makes an empty vector come out as []. A default Json would
  // stay null, which is not a list for the required string lists of the reader.
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// std::visit needs an overload for each alternative, so a command added to the variant without one
// here fails to compile. The spelling of the tags and keys is not checked that way and has to
// match kCommandNames and the field tables by hand.
struct CommandWriter {
  Json operator()(const command::Put& c) const {
    // The ordered JSON type keeps keys in the order of insertion, so these assignments fix the
    // order in the output. It is the order of the Put table in the reader.
    Json f = Json::object();
    f["key"] = c.key;
    f["value"] = c.value;
    // The 32-bit value widened to 64 bits: a stored 0.8 is 0.800000011920929.
    f["importance"] = c.importance ? number(static_cast<double>(*c.importance)) : Json(nullptr);
    f["embedding"] = opt(c.embedding);
    f["ttl_commits"] = opt(c.ttl_commits);
    f["meta"] = strings(c.meta);
    f["sources"] = strings(c.sources);
    // A missing map and an empty one stay apart: the first is written as null, the second as {}.
    // Within the map, a source without a hash keeps its key with a null value, so the path is not
    // lost.
    if (c.source_hashes) {
      Json hashes = Json::object();  // std::map keeps ascending byte order
      for (const auto& [path, hash] : *c.source_hashes) hashes[path] = opt(hash);
      f["source_hashes"] = std::move(hashes);
    } else {
      f["source_hashes"] = nullptr;
    }
    f["allow_secret"] = opt(c.allow_secret);
    return tagged("Put", std::move(f));
  }
  Json operator()(const command::Get& c) const { return tagged("Get", {{"key", c.key}}); }
  Json operator()(const command::Del& c) const { return tagged("Del", {{"key", c.key}}); }
  Json operator()(const command::Ls& c) const {
    return tagged("Ls", {{"prefix", c.prefix}, {"limit", opt(c.limit)}, {"full", c.full}});
  }
  Json operator()(const command::Search& c) const {
    return tagged("Search",
                  {{"embedding", c.embedding}, {"k", c.k}, {"prefix", opt(c.prefix)}});
  }
  Json operator()(const command::Fork& c) const {
    return tagged("Fork", {{"name", c.name}, {"from", opt(c.from)}, {"at_seq", opt(c.at_seq)}});
  }
  Json operator()(const command::Merge& c) const {
    return tagged("Merge",
                  {{"source", c.source}, {"target", opt(c.target)}, {"policy", c.policy}});
  }
  Json operator()(const command::Discard& c) const {
    return tagged("Discard", {{"name", c.name},
                              {"lesson", opt(c.lesson)},
                              {"allow_secret", opt(c.allow_secret)}});
  }
  Json operator()(const command::Find& c) const {
    return tagged("Find", {{"text", c.text}, {"k", c.k}, {"prefix", opt(c.prefix)}});
  }
  Json operator()(const command::Task& c) const {
    // The action brings its own tag or bare string, so the result nests as
    // {"Task":{"action":{"Renew":{"id":"t1"}},"namespace":null,"allow_secret":null}}.
    return tagged("Task", {{"action", task_action_serialize(c.action)},
                           {"namespace", opt(c.namespace_)},
                           {"allow_secret", opt(c.allow_secret)}});
  }
  Json operator()(const command::Plan& c) const {
    return tagged("Plan", {{"action", plan_action_serialize(c.action)},
                           {"namespace", opt(c.namespace_)},
                           {"allow_secret", opt(c.allow_secret)}});
  }
  Json operator()(const command::Facts& c) const {
    return tagged("Facts", {{"prefix", opt(c.prefix)}, {"namespace", opt(c.namespace_)}});
  }
  Json operator()(const command::Maintain& c) const {
    return tagged("Maintain", {{"setting", c.setting}, {"namespace", opt(c.namespace_)}});
  }
  Json operator()(const command::Flags& c) const {
    return tagged("Flags", {{"namespace", opt(c.namespace_)}});
  }
  Json operator()(const command::Lessons& c) const {
    return tagged("Lessons", {{"namespace", opt(c.namespace_)}});
  }
  Json operator()(const command::Stats& c) const {
    return tagged("Stats", {{"project", opt(c.project)}});
  }
  // A bare string, with no object around it. This goes with the bit set for Branches in the mask
  // of command_deserialize; giving the command a field would mean changing both sides.
  Json operator()(const command::Branches&) const { return "Branches"; }
  Json operator()(const command::Log& c) const {
    return tagged("Log", {{"limit", opt(c.limit)}, {"graph", c.graph}});
  }
  Json operator()(const command::At& c) const {
    return tagged("At", {{"seq", c.seq},
                         {"key", opt(c.key)},
                         {"prefix", opt(c.prefix)},
                         {"full", c.full}});
  }
  Json operator()(const command::Diff& c) const {
    return tagged("Diff", {{"a", c.a}, {"b", c.b}});
  }
  Json operator()(const command::Run& c) const {
    return tagged("Run", {{"script", c.script}});
  }
  Json operator()(const command::Mcp& c) const {
    return tagged("Mcp",
                  {{"persist", persist_args_to_json(c.persist)},
                   {"namespace", opt(c.namespace_)}});
  }
  Json operator()(const command::Tools& c) const {
    return tagged("Tools", {{"format", c.format}});
  }
  Json operator()(const command::Call& c) const {
    return tagged("Call", {{"tool", c.tool}, {"arguments", c.arguments}});
  }
  Json operator()(const command::Init& c) const {
    // client needs the strings helper to be sure of an array, even when empty. False flags are
    // written too, because the reader requires each of these keys.
    return tagged("Init", {{"dry_run", c.dry_run},
                           {"client", strings(c.client)},
                           {"scope", c.scope},
                           {"project", c.project},
                           {"all", c.all},
                           {"remove", c.remove},
                           {"autopilot", c.autopilot}});
  }
  Json operator()(const command::Autopilot& c) const {
    return tagged("Autopilot", {{"action", autopilot_action_serialize(c.action)}});
  }
  Json operator()(const command::Doctor& c) const {
    return tagged("Doctor", {{"verbose", c.verbose}});
  }
  Json operator()(const command::CrashWriter& c) const {
    return tagged("CrashWriter", {{"persist", persist_args_to_json(c.persist)},
                                  {"progress", c.progress},
                                  {"limit", c.limit}});
  }
  Json operator()(const command::Serve& c) const {
    return tagged("Serve", {{"persist", persist_args_to_json(c.persist)},
                            {"port", c.port},
                            {"session_timeout", c.session_timeout}});
  }
  Json operator()(const command::Stop&) const { return "Stop"; }
  Json operator()(const command::Completions& c) const {
    return tagged("Completions", {{"shell", c.shell}});
  }
  Json operator()(const command::Watch& c) const {
    return tagged("Watch", {{"count", opt(c.count)}});
  }
  Json operator()(const command::Brain& c) const {
    return tagged("Brain", {{"no_open", c.no_open}});
  }
  Json operator()(const command::Demo& c) const {
    return tagged("Demo", {{"no_open", c.no_open},
                           {"fast", c.fast},
                           {"exit", c.exit},
                           {"agents", opt(c.agents)}});
  }
};

struct TaskActionWriter {
  // Unset optionals appear as null and depends_on as [] when empty, so a task with only a title
  // still yields all six keys.
  Json operator()(const task_action::Add& a) const {
    return tagged("Add", {{"title", a.title},
                          {"id", opt(a.id)},
                          {"detail", opt(a.detail)},
                          {"depends_on", strings(a.depends_on)},
                          {"accept", opt(a.accept)},
                          {"timeout_seconds", opt(a.timeout_seconds)}});
  }
  Json operator()(const task_action::Claim& a) const {
    return tagged("Claim", {{"id", a.id}, {"lease", a.lease}});
  }
  Json operator()(const task_action::Renew& a) const { return tagged("Renew", {{"id", a.id}}); }
  Json operator()(const task_action::Release& a) const {
    return tagged("Release", {{"id", a.id}});
  }
  Json operator()(const task_action::Done& a) const {
    // Both arms of the conditional must be Json, hence Json(nullptr) and not a plain nullptr. The
    // reader also accepts a Done without acceptance.
    return tagged("Done", {{"id", a.id},
                           {"fork", opt(a.fork)},
                           {"acceptance", a.acceptance ? acceptance_serialize(*a.acceptance)
                                                       : Json(nullptr)}});
  }
  Json operator()(const task_action::List& a) const {
    return tagged("List", {{"status", a.status}});
  }
};

struct PlanActionWriter {
  Json operator()(const plan_action::Write& a) const {
    // Starts as null and becomes an array only when tasks were given, so a plan with zero tasks is
    // [] and stays distinct from one whose tasks were not filled in.
    Json tasks = nullptr;
    if (a.tasks) {
      tasks = Json::array();
      for (const auto& t : *a.tasks) tasks.push_back(plan_task_to_json(t));
    }
    return tagged("Write",
                  {{"file", opt(a.file)}, {"tasks", std::move(tasks)}, {"plan_file", opt(a.plan_file)}});
  }
  Json operator()(const plan_action::Check& a) const {
    return tagged("Check", {{"file", opt(a.file)}});
  }
  Json operator()(const plan_action::Show&) const { return "Show"; }
  Json operator()(const plan_action::New& a) const {
    return tagged("New", {{"template", a.template_}, {"file", opt(a.file)}, {"force", a.force}});
  }
  Json operator()(const plan_action::Templates&) const { return "Templates"; }
};

// The four bare strings are the names under the mask 0b1111 in the reader; Check and Hook have a
// field and are tagged.
struct AutopilotActionWriter {
  Json operator()(const autopilot_action::Status&) const { return "Status"; }
  Json operator()(const autopilot_action::On&) const { return "On"; }
  Json operator()(const autopilot_action::Off&) const { return "Off"; }
  Json operator()(const autopilot_action::Rules&) const { return "Rules"; }
  Json operator()(const autopilot_action::Check& a) const {
    return tagged("Check", {{"command", a.command}});
  }
  Json operator()(const autopilot_action::Hook& a) const {
    return tagged("Hook", {{"client", a.client}});
  }
};

}  // namespace

Json command_serialize(const Command& command) { return std::visit(CommandWriter{}, command); }
Json task_action_serialize(const TaskAction& a) { return std::visit(TaskActionWriter{}, a); }
Json plan_action_serialize(const PlanAction& a) { return std::visit(PlanActionWriter{}, a); }
Json autopilot_action_serialize(const AutopilotAction& a) {
  return std::visit(AutopilotActionWriter{}, a);
}

// Forwards to the converter of the records part, so the Done action and callers of this function
// get the same shape.
Json acceptance_serialize(const Acceptance& a) { return acceptance_to_json(a); }

}  // namespace zelvane
