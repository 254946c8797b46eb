// The program's JSON records: accepted forms, refusals with their positions,
// and the examples of each record's reading contract.
#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
#include "records/acceptance.h"
#include "records/endpoint.h"
#include "records/event.h"
#include "records/persist_args.h"
#include "records/plan_task.h"
#include "records/sidecar.h"

namespace zelvane {
namespace {

struct Case {
  const char* text;
  const char* outcome;  // "ok", or the refusal's display text
};

// Reads one whole text with a text-mode record reader.
template <typename T>
std::string outcome(Result<T, JsonError> (*reader)(JsonReader&), std::string_view text) {
  auto r = read_json_record<T>(text, reader);
  return r.ok() ? "ok" : r.error().display();
}

template <typename F>
void check_table(F&& run, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.outcome) << c.text;
}

TEST(EndpointRecord, ReadingContract) {
  auto run = [](std::string_view t) {
    auto r = read_endpoint(t);
    return r.ok() ? std::string("ok") : r.error().display();
  };
  check_table(run, {
      {R"({"version":1,"pid":42,"started_unix":1700000000})", "ok"},
      {R"({"version":1,"pid":42,"started_unix":1,"clients":[1,{"a":2}],"url":"http://x"})", "ok"},
      {"{\"version\":1,\"pid\":42,\"started_unix\":1}\n", "ok"},
      {R"({"version":1,"pid":1,"pid":1,"started_unix":1})", "duplicate field `pid` at line 1 column 26"},
      {R"({"pid":42})", "missing field `version` at line 1 column 10"},
      {R"({"Version":1,"pid":42,"started_unix":1})", "missing field `version` at line 1 column 39"},
      {"[1,42]", "invalid length 5, expected struct Endpoint with 8 elements at line 1 column 6"},
      {"[1]", "invalid length 1, expected struct Endpoint with 8 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Endpoint with 8 elements at line 1 column 2"},
      {"[1,42,null,null,null,7]", "ok"},
      {R"([1,42,8080,"t","r",7,"0.3.0","abc"])", "ok"},
      {R"([1,42,8080,"t","r",7,"0.3.0","abc",9])", "trailing characters at line 1 column 36"},
      {R"({"version":1,"pid":-1,"started_unix":1})", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"({"version":1,"pid":1.5,"started_unix":1})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 22"},
      {R"({"version":1,"pid":1,"port":70000,"started_unix":1})",
       "invalid value: integer `70000`, expected u16 at line 1 column 33"},
      {R"({"version":1,"pid":1,"token":5,"started_unix":1})",
       "invalid type: integer `5`, expected a string at line 1 column 30"},
      {"\"endpoint\"", "invalid type: string \"endpoint\", expected struct Endpoint at line 1 column 10"},
  });
  auto e = read_endpoint(R"({"version":1,"pid":42,"port":null,"started_unix":9})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*e, (Endpoint{1, 42, std::nullopt, std::nullopt, std::nullopt, 9, std::nullopt, std::nullopt}));
  auto zero = read_endpoint(R"({"version":1,"pid":42,"port":0,"token":"","started_unix":9})");
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->port, std::optional<uint16_t>(0));
  EXPECT_EQ(zero->token, std::optional<std::string>(""));
  EXPECT_EQ(endpoint_field_visitor("read_token"), std::optional<size_t>(4));
  EXPECT_EQ(endpoint_field_visitor("Version"), std::nullopt);
}

TEST(PersistArgsRecord, ReadingContract) {
  check_table([](std::string_view t) { return outcome<PersistArgs>(&read_persist_args, t); }, {
      {R"({"ephemeral":false,"data_dir":null,"fsync":"always","retention":10,"memory_budget":null,"half_life":1000.0,"idle_timeout":600})", "ok"},
      {R"({"ephemeral":false,"fsync":"sometimes","retention":10,"idle_timeout":0})",
       "missing field `half_life` at line 1 column 71"},
      {R"({"ephemeral":true,"fsync":"x","retention":1.0,"half_life":1,"idle_timeout":0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 45"},
      {R"({"ephemeral":true,"fsync":"x","retention":1,"memory_budget":-1,"half_life":1,"idle_timeout":0})",
       "invalid value: integer `-1`, expected usize at line 1 column 62"},
      {R"([true,null,"never",5,null,2.5])", "invalid length 6, expected struct PersistArgs with 7 elements at line 1 column 30"},
      {R"([true,null,"never",5,null,2.5,0])", "ok"},
      {R"({"fsync":"x"})", "missing field `ephemeral` at line 1 column 13"},
  });
  JsonReader r(R"({"ephemeral":true,"fsync":"weekly","retention":1,"half_life":3,"idle_timeout":0,"extra":{}})");
  auto p = read_persist_args(r);
  ASSERT_TRUE(p.ok()) << p.error().display();
  EXPECT_EQ(p->half_life, 3.0);
  EXPECT_EQ(p->fsync, "weekly");
  EXPECT_EQ(p->data_dir, std::nullopt);
  EXPECT_EQ(p->memory_budget, std::nullopt);
  EXPECT_EQ(persist_args_field_visitor("idle_timeout"), std::optional<size_t>(6));
}

TEST(AcceptanceRecord, FromText) {
  check_table([](std::string_view t) { return outcome<Acceptance>(&read_acceptance, t); }, {
      {R"({"command":"make test"})", "ok"},
      {R"({"exit_code":1})", "missing field `command` at line 1 column 15"},
      {R"(["make"])", "invalid length 1, expected struct Acceptance with 5 elements at line 1 column 8"},
      {"[]", "invalid length 0, expected struct Acceptance with 5 elements at line 1 column 2"},
      {R"(["make",null,true,600,"out",1])", "trailing characters at line 1 column 29"},
      {R"({"command":"a","command":"b"})", "duplicate field `command` at line 1 column 24"},
      {R"({"command":"a","exit_code":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 37"},
      {R"({"command":"a","seconds":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 27"},
      {R"({"command":"a","output":null})", "invalid type: null, expected a string at line 1 column 28"},
      {R"({"command":"a","more":{"x":[1]}})", "ok"},
  });
  auto read = [](std::string_view t) { return read_json_record<Acceptance>(t, &read_acceptance).value(); };
  EXPECT_EQ(read(R"({"command":"c","exit_code":null})"), (Acceptance{"c", std::nullopt, false, 0, ""}));
  EXPECT_EQ(read(R"({"command":"c","exit_code":0,"timed_out":false,"seconds":12,"output":"ok\n"})"),
            (Acceptance{"c", 0, false, 12, "ok\n"}));
  EXPECT_EQ(read(R"(["c",1])"), (Acceptance{"c", 1, false, 0, ""}));
  EXPECT_EQ(read(R"(["c",null,true,600,"tail"])"), (Acceptance{"c", std::nullopt, true, 600, "tail"}));
  EXPECT_EQ(read(R"({"command":"c","exit_code":-1})").exit_code, std::optional<int32_t>(-1));

  auto maybe = [](std::string_view t) {
    JsonReader r(t);
    return acceptance_from_json(r);
  };
  EXPECT_EQ(maybe("null").value(), std::nullopt);
  EXPECT_EQ(maybe(R"({"command":"c"})").value(), (Acceptance{"c", std::nullopt, false, 0, ""}));
  EXPECT_EQ(maybe("nul").error().display(), "EOF while parsing a value at line 1 column 3");
}

TEST(AcceptanceRecord, FromValue) {
  auto run = [](std::string_view t) {
    auto r = acceptance_from_value(ordered_json::parse(t));
    return r.ok() ? std::string("ok") : r.error().display();
  };
  check_table(run, {
      {R"(["make",null,true,600,"out",1])", "invalid length 6, expected fewer elements in array"},
      {R"("make")", "invalid type: string \"make\", expected struct Acceptance"},
      {"5", "invalid type: integer `5`, expected struct Acceptance"},
      {"true", "invalid type: boolean `true`, expected struct Acceptance"},
      {"null", "invalid type: null, expected struct Acceptance"},
      {R"({"exit_code":1})", "missing field `command`"},
      {R"({"command":"c","exit_code":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"command":"c","seconds":-3})", "invalid value: integer `-3`, expected u64"},
      {R"({"command":"c","timed_out":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"(["c"])", "invalid length 1, expected struct Acceptance with 5 elements"},
  });
  // A key repeated in the text keeps its last value once parsed.
  auto twice = acceptance_from_value(ordered_json::parse(R"({"command":"a","command":"b"})"));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->command, "b");
}

TEST(EventRecord, FromValue) {
  auto run = [](std::string_view t) {
    auto r = event_from_value(ordered_json::parse(t));
    return r.ok() ? std::string("ok") : r.error().display();
  };
  const std::string base = R"("schema":1,"time":"2026-01-01T00:00:00Z","kind":"operation","client":"zelvane-cli")";
  check_table(run, {
      {("{" + base + ",\"ok\":true}").c_str(), "ok"},
      {("{" + base + ",\"ok\":true,\"extra\":[1,2]}").c_str(), "ok"},
      {("{" + base + "}").c_str(), "missing field `ok`"},
      {R"({"time":"t","kind":"k","client":"c"})", "missing field `schema`"},
      {("{" + base + ",\"ok\":1}").c_str(), "invalid type: integer `1`, expected a boolean"},
      {("{" + base + ",\"ok\":\"yes\"}").c_str(), "invalid type: string \"yes\", expected a boolean"},
      {R"({"schema":-1,"time":"t","kind":"k","client":"c","ok":true})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema":1.0,"time":"t","kind":"k","client":"c","ok":true})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"schema":1,"time":null,"kind":"k","client":"c","ok":true})", "invalid type: null, expected a string"},
      {R"({"schema":1,"time":"t","kind":"a","kind":"b","client":"c","ok":true})", "ok"},
      {R"([1,"t","k","c"])", "invalid length 10, expected struct Event with 12 elements"},
      {R"([1,"t","k"])", "invalid length 3, expected struct Event with 12 elements"},
      {R"([1,"t","k","c",null,null,null,null,null,null,true])", "ok"},
      {R"([1,"t","k","c",null,null,null,null,null,null,true,"e",5])",
       "invalid length 13, expected fewer elements in array"},
      {R"("line")", "invalid type: string \"line\", expected struct Event"},
      {"null", "invalid type: null, expected struct Event"},
      {"5", "invalid type: integer `5`, expected struct Event"},
  });
  auto e = event_from_value(ordered_json::parse("{" + base + R"(,"ok":true,"error":null,"key":"p:k"})"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->error, std::nullopt);
  EXPECT_EQ(e->key, std::optional<std::string>("p:k"));
  EXPECT_EQ(e->client, "zelvane-cli");
  EXPECT_EQ(event_field_visitor("client_id"), std::optional<size_t>(4));
}

TEST(PlanTaskRecord, FromText) {
  auto list = [](std::string_view t) {
    JsonReader r(t);
    auto v = read_json_opt_plan_tasks(r);
    return v.ok() ? std::string("ok") : v.error().display();
  };
  check_table([](std::string_view t) { return outcome<PlanTask>(&read_plan_task_json, t); }, {
      {R"({"id":"a","title":"A"})", "ok"},
      {R"({"id":"a","title":"A","detail":null,"accept":null,"timeout_seconds":null})", "ok"},
      {R"({"id":"a","title":"A","depends_on":null})", "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"id":"a","title":"A","depends_on":"b"})", "invalid type: string \"b\", expected a sequence at line 1 column 38"},
      {R"({"id":null,"title":"A"})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","title":"A","timeout_seconds":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 42"},
      {R"({"id":"a","title":"A","timeout_seconds":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 43"},
      {R"({"id":"a","timeout_seconds":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 48"},
      {R"({"Title":"A"})",
       "unknown field `Title`, expected one of `id`, `title`, `detail`, `depends_on`, `accept`, "
       "`timeout_seconds` at line 1 column 8"},
      {R"({"id":"a","title":"A","extra":1})",
       "unknown field `extra`, expected one of `id`, `title`, `detail`, `depends_on`, `accept`, "
       "`timeout_seconds` at line 1 column 29"},
      {R"({"id":"a","id":"b","title":"A"})", "duplicate field `id` at line 1 column 14"},
      {R"({"title":"A"})", "missing field `id` at line 1 column 13"},
      {R"({"id":"a"})", "missing field `title` at line 1 column 10"},
      {R"(["a","A"])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct PlanTask with 6 elements at line 1 column 5"},
      {"[]", "invalid length 0, expected struct PlanTask with 6 elements at line 1 column 2"},
      {R"(["a","A",null,["b"],null,null])", "ok"},
      {R"(["a","A",null,null])", "invalid type: null, expected a sequence at line 1 column 18"},
      {R"(["a","A",null,[],null,null,7])", "trailing characters at line 1 column 28"},
      {R"(["a","A",null,[],null,null,])", "trailing comma at line 1 column 28"},
      {R"("a")", "invalid type: string \"a\", expected struct PlanTask at line 1 column 3"},
  });
  check_table(list, {
      {"null", "ok"},
      {"[]", "ok"},
      {R"({"id":"a"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"id":"a","title":"A"},{"id":"b"},{"id":"c","title":"C"}])", "missing field `title` at line 1 column 34"},
  });
  JsonReader r(R"([{"id":"a","title":"A"},["b","B",null,["a"],"make",30]])");
  auto tasks = read_json_opt_plan_tasks(r);
  ASSERT_TRUE(tasks.ok());
  ASSERT_TRUE(tasks->has_value());
  EXPECT_EQ(**tasks, (std::vector<PlanTask>{{"a", "A", std::nullopt, {}, std::nullopt, std::nullopt},
                                            {"b", "B", std::nullopt, {"a"}, "make", 30}}));
}

TEST(PlanTaskRecord, FromValue) {
  auto run = [](std::string_view t) {
    auto r = plan_tasks_from_value(ordered_json::parse(t));
    return r.ok() ? "ok " + std::to_string(r->size()) : r.error().display();
  };
  check_table(run, {
      {"[]", "ok 0"},
      {R"([{"id":"a","title":"A","detail":null}])", "ok 1"},
      {R"([{"id":"a","title":"A","timeout_seconds":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"id":"a","title":"A","timeout_seconds":0}])", "ok 1"},
      {R"([{"Title":"A"}])",
       "unknown field `Title`, expected one of `id`, `title`, `detail`, `depends_on`, `accept`, `timeout_seconds`"},
      {R"([["a","A",null,[],null,null,1]])", "invalid length 7, expected fewer elements in array"},
      {R"([["a"]])", "invalid length 1, expected struct PlanTask with 6 elements"},
      {R"(["a"])", "invalid type: string \"a\", expected struct PlanTask"},
      {R"({"id":"a"})", "invalid type: map, expected a sequence"},
      {R"([{"id":"a","title":"A"},{"id":"b"}])", "missing field `title`"},
  });
  EXPECT_EQ(plan_task_field("accept").value(), 4u);
  EXPECT_EQ(plan_task_field("Accept").error().display(),
            "unknown field `Accept`, expected one of `id`, `title`, `detail`, `depends_on`, `accept`, "
            "`timeout_seconds`");
}

}  // namespace
}  // namespace zelvane
