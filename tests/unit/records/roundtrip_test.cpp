// Writers and readers agree: every record read back from what its writer
// wrote; records written by foreign writers (Python's json.dumps, Node's
// JSON.stringify) read as meant; the call record with a Command inside.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/call.h"
#include "json/record.h"
#include "records/acceptance.h"
#include "records/endpoint.h"
#include "records/event.h"
#include "records/persist_args.h"
#include "records/plan_task.h"
#include "records/sidecar.h"
#include "zelvane/utf8.h"

namespace zelvane {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZELVANE_TEST_DATA) + "/json/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Valid UTF-8 text of any code points but surrogates, controls included.
rc::Gen<std::string> gen_text() {
  return rc::gen::map(rc::gen::container<std::vector<uint32_t>>(rc::gen::oneOf(
                          rc::gen::inRange<uint32_t>(0, 0x80), rc::gen::inRange<uint32_t>(0x80, 0xD800),
                          rc::gen::inRange<uint32_t>(0xE000, 0x110000))),
                      [](const std::vector<uint32_t>& cps) {
                        std::string out;
                        for (uint32_t cp : cps) append_utf8(out, cp);
                        return out;
                      });
}

template <typename T>
rc::Gen<std::optional<T>> gen_opt(rc::Gen<T> g) {
  return rc::gen::oneOf(rc::gen::just(std::optional<T>()),
                        rc::gen::map(g, [](T v) { return std::optional<T>(std::move(v)); }));
}

rc::Gen<std::vector<std::string>> gen_texts() { return rc::gen::container<std::vector<std::string>>(gen_text()); }

template <typename T>
Result<T, JsonError> reread(const ordered_json& written, Result<T, JsonError> (*reader)(JsonReader&), int indent) {
  return read_json_record<T>(written.dump(indent), reader);
}

RC_GTEST_PROP(JsonRoundTrip, Endpoint, ()) {
  Endpoint e{*rc::gen::arbitrary<uint32_t>(), *rc::gen::arbitrary<uint32_t>(),
             *gen_opt(rc::gen::arbitrary<uint16_t>()), *gen_opt(gen_text()), *gen_opt(gen_text()),
             *rc::gen::arbitrary<uint64_t>(), *gen_opt(gen_text()), *gen_opt(gen_text())};
  auto back = read_endpoint(endpoint_to_json(e).dump(*rc::gen::inRange(-1, 3)));
  RC_ASSERT(back.ok());
  RC_ASSERT(*back == e);
}

RC_GTEST_PROP(JsonRoundTrip, AcceptanceAndPlanTask, ()) {
  Acceptance a{*gen_text(), *gen_opt(rc::gen::arbitrary<int32_t>()), *rc::gen::arbitrary<bool>(),
               *rc::gen::arbitrary<uint64_t>(), *gen_text()};
  ordered_json aj = acceptance_to_json(a);
  auto a_text = reread<Acceptance>(aj, &read_acceptance, -1);
  RC_ASSERT(a_text.ok() && *a_text == a);
  auto a_value = acceptance_from_value(ordered_json::parse(aj.dump()));
  RC_ASSERT(a_value.ok() && *a_value == a);

  PlanTask t{*gen_text(), *gen_text(), *gen_opt(gen_text()), *gen_texts(), *gen_opt(gen_text()),
             *gen_opt(rc::gen::arbitrary<uint64_t>())};
  ordered_json tj = plan_task_to_json(t);
  auto t_text = reread<PlanTask>(tj, &read_plan_task_json, 2);
  RC_ASSERT(t_text.ok() && *t_text == t);
  auto t_value = plan_task_from_value(tj);
  RC_ASSERT(t_value.ok() && *t_value == t);
}

RC_GTEST_PROP(JsonRoundTrip, PersistArgs, ()) {
  PersistArgs p;
  p.ephemeral = *rc::gen::arbitrary<bool>();
  p.data_dir = *gen_opt(gen_text());
  p.fsync = *gen_text();
  p.retention = *rc::gen::arbitrary<uint64_t>();
  p.memory_budget = *gen_opt(rc::gen::arbitrary<uint64_t>());
  p.half_life = *rc::gen::map(rc::gen::arbitrary<double>(), [](double d) { return std::isfinite(d) ? d : 0.5; });
  p.idle_timeout = *rc::gen::arbitrary<uint64_t>();
  auto back = reread<PersistArgs>(persist_args_to_json(p), &read_persist_args, -1);
  RC_ASSERT(back.ok());
  RC_ASSERT(*back == p);
}

RC_GTEST_PROP(JsonRoundTrip, Event, ()) {
  Event e{*rc::gen::arbitrary<uint32_t>(), *gen_text(), *gen_text(), *gen_text(), *gen_opt(gen_text()),
          *gen_opt(gen_text()), *gen_opt(gen_text()), *gen_opt(gen_text()), *gen_opt(gen_text()),
          *gen_opt(gen_text()), *rc::gen::arbitrary<bool>(), *gen_opt(gen_text())};
  auto back = event_from_value(ordered_json::parse(event_to_json(e).dump()));
  RC_ASSERT(back.ok());
  RC_ASSERT(*back == e);
}

RC_GTEST_PROP(JsonRoundTrip, SidecarData, ()) {
  // Nested maps multiply: keep each collection small.
  const Data d = *rc::gen::resize(4, rc::gen::exec([] {
    auto text = rc::gen::resize(8, gen_text());
    auto u64 = rc::gen::arbitrary<uint64_t>();
    auto set = rc::gen::resize(4, rc::gen::container<TextSet>(text));
    Data d;
    d.version = *rc::gen::arbitrary<uint32_t>();
    d.next_order = *u64;
    d.stats = *rc::gen::container<TextMap<TextMap<Counters>>>(
        text, rc::gen::container<TextMap<Counters>>(
                  text, rc::gen::map(rc::gen::container<std::vector<uint64_t>>(12, u64), [](std::vector<uint64_t> v) {
                    return Counters{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
                  })));
    d.facts = *rc::gen::container<TextMap<FactRecord>>(
        text, rc::gen::construct<FactRecord>(
                  u64, rc::gen::container<std::map<std::string, std::optional<std::string>>>(text, gen_opt(text))));
    d.seen = *rc::gen::container<TextMap<TextMap<TextMap<SeenRecord>>>>(
        text, rc::gen::container<TextMap<TextMap<SeenRecord>>>(
                  text, rc::gen::container<TextMap<SeenRecord>>(text, rc::gen::construct<SeenRecord>(text, u64, u64))));
    d.maintenance = *rc::gen::container<TextMap<Maintenance>>(
        text, rc::gen::construct<Maintenance>(rc::gen::arbitrary<bool>(),
                                              rc::gen::container<std::map<std::string, std::string>>(text, text), u64));
    d.stale = *rc::gen::container<TextMap<TextSet>>(text, set);
    d.fresh = *rc::gen::container<TextMap<TextSet>>(text, set);
    d.briefings = *rc::gen::container<TextMap<std::vector<Briefing>>>(
        text, rc::gen::container<std::vector<Briefing>>(rc::gen::construct<Briefing>(
                  u64, u64, text, text, u64, gen_texts(), gen_opt(text), gen_opt(u64),
                  rc::gen::container<std::map<std::string, uint64_t>>(text, u64), gen_opt(text))));
    d.autopilot = *rc::gen::container<TextMap<AutopilotSide>>(
        text, rc::gen::construct<AutopilotSide>(
                  rc::gen::container<std::vector<JournalEntry>>(
                      rc::gen::construct<JournalEntry>(u64, text, text, gen_opt(text), text)),
                  gen_texts()));
    d.reflog_cursors = *rc::gen::container<TextMap<uint64_t>>(text, u64);
    d.followed = *rc::gen::container<TextMap<TextSet>>(text, set);
    return d;
  }));
  std::string compact = sidecar_data_to_json(d).dump();
  auto back = read_sidecar_data(compact);
  RC_ASSERT(back.ok());
  RC_ASSERT(*back == d);
  // Writing what was read gives the same bytes: key order and sorting are stable.
  RC_ASSERT(sidecar_data_to_json(*back).dump() == compact);
}

TEST(JsonRoundTrip, SidecarWriterKeyOrder) {
  Data d;
  d.version = 1;
  d.stale["ns"] = {"b", "a", "b"};
  Briefing b;
  d.briefings["c"] = {b};
  EXPECT_EQ(sidecar_data_to_json(d).dump(),
            R"({"version":1,"stats":{},"facts":{},"next_order":0,"seen":{},"maintenance":{},)"
            R"("stale":{"ns":["a","b"]},"fresh":{},"briefings":{"c":[{"order":0,"seq":0,"branch":"","to":"",)"
            R"("bytes":0,"keys":[],"handoff":null,"since_commits":null,"omitted":{},"task":null}]},)"
            R"("autopilot":{},"reflog_cursors":{},"followed":{}})");
}

// ---- foreign writers -----------------------------------------------------------------

void expect_fixture_sidecar(const Data& d) {
  const std::string cafe = "caf\xc3\xa9";
  EXPECT_EQ(d.version, 1u);
  EXPECT_EQ(d.stats.at(cafe).at("claude-code"), (Counters{2, 512, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(d.facts.at(cafe + ":fact:1").hashes,
            (std::map<std::string, std::optional<std::string>>{{"gone.rs", std::nullopt},
                                                               {"src/\xc3\xbc" "ber.rs", "ab12"}}));
  EXPECT_EQ(d.seen.at(cafe).at("claude-code").at("main"), (SeenRecord{"00ff", 3, 5}));
  EXPECT_EQ(d.stale.at(cafe), (TextSet{"a", "b"}));
  const Briefing& b = d.briefings.at("claude-code").at(0);
  EXPECT_EQ(b.keys.at(0), cafe + ":decision:\xf0\x9f\x98\x80");
  EXPECT_EQ(b.task, std::optional<std::string>("t\t1"));
  EXPECT_EQ(b.since_commits, std::optional<uint64_t>(2));
  EXPECT_EQ(d.autopilot.at("/repo").journal.at(0).detail, "quote \" and backslash \\ and \xe2\x80\xa8");
  EXPECT_EQ(d.reflog_cursors.at("/repo/.git/logs/HEAD"), 1234u);
  EXPECT_EQ(d.next_order, 9u);
}

TEST(JsonForeignWriters, PythonAndNodeSidecars) {
  auto py = read_sidecar_data(fixture("sidecar_python.json"));
  ASSERT_TRUE(py.ok()) << py.error().display();
  expect_fixture_sidecar(*py);
  auto node = read_sidecar_data(fixture("sidecar_node.json"));
  ASSERT_TRUE(node.ok()) << node.error().display();
  EXPECT_EQ(*node, *py);
}

TEST(JsonForeignWriters, PythonPlanTasksAndNodeEndpoint) {
  const std::string text = fixture("plan_tasks_python.json");
  JsonReader r(text);
  auto tasks = read_json_opt_plan_tasks(r);
  ASSERT_TRUE(tasks.ok()) << tasks.error().display();
  ASSERT_EQ((*tasks)->size(), 1u);
  EXPECT_EQ((*tasks)->at(0), (PlanTask{"t1", "Caf\xc3\xa9 \xf0\x9f\x9a\x80", std::nullopt, {}, "make test", 60}));
  auto value = plan_tasks_from_value(ordered_json::parse(fixture("plan_tasks_python.json")));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, **tasks);

  auto e = read_endpoint(fixture("endpoint_node.json"));
  ASSERT_TRUE(e.ok()) << e.error().display();
  EXPECT_EQ(*e, (Endpoint{1, 4242, 51234, "t\xc3\xb6ken", std::nullopt, 1767225600, "0.3.0", "abc123"}));
}

// ---- the call record ---------------------------------------------------------------------

// A small Command reader for these tests: the two variants without fields and Get.
constexpr std::string_view kVariants[] = {
    "Put",     "Get",   "Del",    "Ls",       "Search",      "Fork",     "Merge", "Discard", "Find",
    "Task",    "Plan",  "Facts",  "Maintain", "Flags",       "Lessons",  "Stats", "Branches", "Log",
    "At",      "Diff",  "Run",    "Mcp",      "Tools",       "Call",     "Init",  "Autopilot", "Doctor",
    "CrashWriter", "Serve", "Stop", "Completions", "Watch", "Brain", "Demo"};
constexpr JsonEnumShape kCommandShape{"Command", kVariants, (uint64_t{1} << 16) | (uint64_t{1} << 29)};
constexpr JsonField<command::Get> kGetFields[] = {
    {"key", json_member<&command::Get::key, &read_json_string>, JsonAbsent::kRequired, JsonAbsent::kRequired}};
constexpr JsonRecordShape<command::Get> kGetShape{"variant Command::Get", kGetFields};

Result<Command, JsonError> read_test_command(JsonReader& r) {
  return read_json_enum<Command>(
      r, kCommandShape,
      [](size_t i) { return i == 16 ? Command(command::Branches{}) : Command(command::Stop{}); },
      [](JsonReader& rr, size_t i) -> Result<Command, JsonError> {
        if (i != 1) return Err(JsonError{"variant not in this test"});
        auto g = read_json_struct(rr, kGetShape);
        if (!g.ok()) return Err(std::move(g).error());
        return Command(std::move(g).value());
      });
}

ordered_json write_test_command(const Command& c) {
  if (std::holds_alternative<command::Get>(c)) return {{"Get", {{"key", std::get<command::Get>(c).key}}}};
  return std::holds_alternative<command::Stop>(c) ? "Stop" : "Branches";
}

std::string call(std::string_view text) {
  auto r = read_call(text, &read_test_command);
  return r.ok() ? "ok" : r.error().display();
}

TEST(CallRecord, ReadingContract) {
  const struct {
    const char* text;
    const char* outcome;
  } cases[] = {
      {R"({"branch":"main","command":"Branches","namespace":null})", "ok"},
      {R"({"branch":"main","command":"Branches"})", "ok"},
      {R"({"branch":"","command":{"Get":{"key":"p:k"}},"extra":{"nested":{}}})", "ok"},
      {R"(["main","Stop"])", "invalid length 2, expected struct Call with 3 elements at line 1 column 15"},
      {R"(["main","Stop",null])", "ok"},
      {R"(["main","Stop",null,1])", "trailing characters at line 1 column 21"},
      {R"({"command":"Stop"})", "missing field `branch` at line 1 column 18"},
      {"{}", "missing field `branch` at line 1 column 2"},
      {R"({"branch":"main"})", "missing field `command` at line 1 column 17"},
      {R"({"branch":null,"command":"Stop"})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"branch":"main","branch":"x","command":"Stop"})", "duplicate field `branch` at line 1 column 25"},
      {R"({"branch":"main","command":"Put"})",
       "invalid type: unit variant, expected struct variant at line 1 column 33"},
      {R"({"command":"Put","branch":"main"})",
       "invalid type: unit variant, expected struct variant at line 1 column 16"},
      {R"({"branch":"main","command":"put"})",
       "unknown variant `put`, expected one of `Put`, `Get`, `Del`, `Ls`, `Search`, `Fork`, `Merge`, "
       "`Discard`, `Find`, `Task`, `Plan`, `Facts`, `Maintain`, `Flags`, `Lessons`, `Stats`, `Branches`, "
       "`Log`, `At`, `Diff`, `Run`, `Mcp`, `Tools`, `Call`, `Init`, `Autopilot`, `Doctor`, `CrashWriter`, "
       "`Serve`, `Stop`, `Completions`, `Watch`, `Brain`, `Demo` at line 1 column 32"},
      {R"({"branch":"main","command":{"Get":{}}})", "missing field `key` at line 1 column 36"},
      {R"({"branch":"main","command":{"Stop":null,"Get":{}}})", "expected value at line 1 column 40"},
      {R"({"branch":"main","command":"Stop"} x)", "trailing characters at line 1 column 36"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.text), c.outcome) << c.text;

  // A Call takes one level of the budget and the command's object another.
  std::string deep = R"({"branch":"m","command":{"Get":{"key":"k","x":)";
  for (int i = 0; i < 200; ++i) deep += "[";
  deep += std::string(200, ']') + "}}}";
  EXPECT_EQ(call(deep), "ok");
}

TEST(CallRecord, RoundTrip) {
  for (const Call& c : {Call{"main", command::Branches{}, std::nullopt}, Call{"", command::Stop{}, "proj"},
                        Call{"feature/x", command::Get{"p:decision:\xc3\xa9"}, "p"}}) {
    auto back = read_call(call_to_json(c, &write_test_command).dump(), &read_test_command);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(*back, c);
  }
}

}  // namespace
}  // namespace zelvane
