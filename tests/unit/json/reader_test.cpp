// The shared JSON reading rules: syntax refusals with their positions, the
// field readers, the two record shapes, enumerations and value mode.
#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
#include "json/value.h"

namespace zelvane {
namespace {

// A record with one field of each kind the readers offer.
struct Probe {
  uint32_t a = 0;
  std::optional<std::string> s;
  std::vector<std::string> list;
  std::map<std::string, uint64_t> map;
  double f = 0;
  bool operator==(const Probe&) const = default;
};

constexpr JsonField<Probe> kProbeFields[] = {
    {"a", json_member<&Probe::a, &read_json_u32>, JsonAbsent::kRequired, JsonAbsent::kRequired},
    {"s", json_member<&Probe::s, &read_json_optional<&read_json_string>>, JsonAbsent::kDefault,
     JsonAbsent::kDefault},
    {"list", json_member<&Probe::list, &read_json_string_list>, JsonAbsent::kDefault, JsonAbsent::kDefault},
    {"map", json_member<&Probe::map, &read_json_map<&read_json_u64>>, JsonAbsent::kDefault,
     JsonAbsent::kDefault},
    {"f", json_member<&Probe::f, &read_json_f64>, JsonAbsent::kDefault, JsonAbsent::kDefault},
};
constexpr JsonRecordShape<Probe> kProbeShape{"Probe", kProbeFields};

Result<Probe, JsonError> read_probe(JsonReader& r) { return read_json_struct(r, kProbeShape); }

std::string refusal(std::string_view text) {
  auto r = read_json_record<Probe>(text, &read_probe);
  return r.ok() ? std::string("accepted") : r.error().display();
}

struct Case {
  const char* text;
  const char* display;
};

TEST(JsonReader, RefusalsCarryTheirTextAndPosition) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}{}", "trailing characters at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"s\":null}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a", "EOF while parsing a string at line 1 column 3"},
      {"{\"a\":1,\"zz\":[1,2}", "expected `,` or `]` at line 1 column 17"},
      {"{\"a\":1,\"zz\":[1,2", "EOF while parsing a list at line 1 column 16"},
      {"{\"a\":1,\"zz\":nul}", "expected ident at line 1 column 16"},
      {"{\"a\":1,\"zz\":tru", "EOF while parsing a value at line 1 column 15"},
      {"{\"a\":1,\"zz\":01}", "invalid number at line 1 column 14"},
      {"{\"a\":1,\"zz\":-x}", "invalid number at line 1 column 14"},
      {"{\"a\":1,\"zz\":1.}", "invalid number at line 1 column 15"},
      {"{\"a\":1,\"zz\":1e}", "invalid number at line 1 column 15"},
      {"{\"a\":1,\"zz\":[}", "expected value at line 1 column 14"},
      {"{\"a\":1,\"zz\":\"\\x\"}", "invalid escape at line 1 column 15"},
      {"{\"a\":1,\"zz\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"{\"a\":1,\"s\":\"\\x\"}", "invalid escape at line 1 column 14"},
      {"{\"a\":1,\"s\":\"ab\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
      {"{\"a\":1,\"s\":\"\\u12G4\"}", "invalid escape at line 1 column 18"},
      {"{\"a\":1,\"s\":\"\\u12", "EOF while parsing a string at line 1 column 16"},
      {"{\"a\":1,\"s\":\"\\uDC00\"}", "lone leading surrogate in hex escape at line 1 column 18"},
      {"{\"a\":1,\"s\":\"\\uD800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 24"},
      {"{\"a\":1,\"s\":\"\\uD800x\"}", "lone leading surrogate in hex escape at line 1 column 19"},
      {"{\"a\":1,\"s\":\"\\uD800\\n\"}", "lone leading surrogate in hex escape at line 1 column 20"},
      {"{\"a\":1,\"s\":\"\\ud800\"}", "lone leading surrogate in hex escape at line 1 column 19"},
      {"{\"a\":1,\"s\":\"\xff\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"a\":1,\"s\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 16"},
      {"{\"a\":1,\"s\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 15"},
      {"{\"a\":1,\"f\":1e400}", "number out of range at line 1 column 16"},
      {"{\"a\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {"{\"a\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {"{\"a\":1.0}", "invalid type: floating point `1.0`, expected u32 at line 1 column 8"},
      {"{\"a\":-0}", "invalid type: floating point `-0.0`, expected u32 at line 1 column 7"},
      {"{\"a\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 25"},
      {"{\"a\":null}", "invalid type: null, expected u32 at line 1 column 9"},
      {"{\"a\":\"7\"}", "invalid type: string \"7\", expected u32 at line 1 column 8"},
      {"{\"a\":[7]}", "invalid type: sequence, expected u32 at line 1 column 5"},
      {"{\"a\":1,\"s\":5}", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"{\"a\":1,\"s\":nul}", "expected ident at line 1 column 15"},
      {"{\"a\":1,\"list\":null}", "invalid type: null, expected a sequence at line 1 column 18"},
      {"{\"a\":1,\"list\":[\"x\",2]}", "invalid type: integer `2`, expected a string at line 1 column 20"},
      {"{\"a\":1,\"list\":[\"x\",]}", "trailing comma at line 1 column 20"},
      {"{\"a\":1,\"map\":[]}", "invalid type: sequence, expected a map at line 1 column 13"},
      {"{\"a\":1,\"map\":{\"k\":true}}", "invalid type: boolean `true`, expected u64 at line 1 column 22"},
      {"{\"a\":1,\"a\":1}", "duplicate field `a` at line 1 column 10"},
      {"{\"a\":1,\"a\" :1}", "duplicate field `a` at line 1 column 11"},
      {"{\"a\":1,\"s\":null,\"s\":null}", "duplicate field `s` at line 1 column 19"},
      {"{}", "missing field `a` at line 1 column 2"},
      {"{\"s\":\"x\"\n}", "missing field `a` at line 2 column 1"},
      {"[]", "invalid length 0, expected struct Probe with 5 elements at line 1 column 2"},
      {"[1,null,[],{},2,3]", "trailing characters at line 1 column 17"},
      {"[1,null,[],{},2,]", "trailing comma at line 1 column 17"},
      {"[1,null,[],{},2", "EOF while parsing a list at line 1 column 15"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"7", "invalid type: integer `7`, expected struct Probe at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
      {"null", "invalid type: null, expected struct Probe at line 1 column 4"},
      {"}", "expected value at line 1 column 1"},
      {"\n\n  {\"a\":true}", "invalid type: boolean `true`, expected u32 at line 3 column 11"},
      {"{\"a\":1,\"zz\":[1,{\"k\":}]}", "expected value at line 1 column 21"},
      {"{\"a\":1,\"zz\":{\"k\" 1}}", "expected `:` at line 1 column 18"},
      {"{\"a\":1,\"zz\":{1:1}}", "key must be a string at line 1 column 14"},
      {"{\"a\":1,\"zz\":[1,]}", "expected value at line 1 column 16"},
      {"{\"a\":1,\"zz\":[1", "EOF while parsing a list at line 1 column 14"},
      {"{\"a\":1,\"zz\":{\"k\":1", "EOF while parsing an object at line 1 column 18"},
      {"{\"a\":1,\"zz\":-}", "invalid number at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.display) << c.text;
}

TEST(JsonReader, AcceptedForms) {
  auto full = read_json_record<Probe>(
      " {\"zz\":[{\"q\":[1,-2.5e3,\"\\u00e9\",true,false,null]}],\"a\":7,\"s\":\"h\\u00e9\\ud83d\\ude00\\n\","
      "\"list\":[\"b\",\"a\",\"b\"],\"map\":{\"y\":2,\"x\":1,\"y\":3},\"f\":3,\"zz\":1}\n",
      &read_probe);
  ASSERT_TRUE(full.ok()) << full.error().display();
  EXPECT_EQ(full->a, 7u);
  EXPECT_EQ(full->s, "h\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(full->list, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(full->map, (std::map<std::string, uint64_t>{{"x", 1}, {"y", 3}}));
  EXPECT_EQ(full->f, 3.0);

  auto array = read_json_record<Probe>("[7,null]", &read_probe);
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, (Probe{7, std::nullopt, {}, {}, 0}));

  // Keys are unescaped before they are matched.
  auto escaped_key = read_json_record<Probe>("{\"\\u0061\":5}", &read_probe);
  ASSERT_TRUE(escaped_key.ok());
  EXPECT_EQ(escaped_key->a, 5u);
  // Case matters: "A" is an unknown key.
  EXPECT_EQ(refusal("{\"A\":5}"), "missing field `a` at line 1 column 7");
  // An unknown key that repeats is fine; its value must still be well-formed.
  EXPECT_EQ(refusal("{\"a\":1,\"q\":1,\"q\":[]}"), "accepted");
  EXPECT_EQ(refusal("{\"a\":1,\"q\":[1,2}"), "expected `,` or `]` at line 1 column 16");
}

TEST(JsonReader, NestingBudget) {
  // An unknown key may hold any depth; it is skipped without the budget.
  std::string deep = "{\"a\":1,\"zz\":" + std::string(1000, '[') + std::string(1000, ']') + "}";
  EXPECT_EQ(refusal(deep), "accepted");
  std::string deep_obj = "{\"a\":1,\"zz\":";
  for (int i = 0; i < 5000; ++i) deep_obj += "{\"k\":";
  deep_obj += "0" + std::string(5000, '}') + "}";
  EXPECT_EQ(refusal(deep_obj), "accepted");

  // Nested maps spend the budget: 127 levels can be opened, the 128th is refused.
  struct Nest {
    static Result<int, JsonError> read(JsonReader& r) {
      int depth = 0;
      auto s = read_json_object_of(r, "a map", [&](JsonReader& rr, std::string) -> Status<JsonError> {
        auto inner = read(rr);
        if (!inner.ok()) return Err(std::move(inner).error());
        depth = *inner;
        return {};
      });
      if (!s.ok()) return Err(std::move(s).error());
      return depth + 1;
    }
  };
  auto nested = [](int levels) {
    std::string t;
    for (int i = 0; i < levels - 1; ++i) t += "{\"k\":";
    t += "{}" + std::string(static_cast<size_t>(levels - 1), '}');
    return t;
  };
  auto ok = read_json_record<int>(nested(127), &Nest::read);
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(*ok, 127);
  auto refused = read_json_record<int>(nested(128), &Nest::read);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, FieldReadersOnTheirOwn) {
  auto run = [](auto reader, std::string_view text) {
    JsonReader r(text);
    auto v = reader(r);
    return v.ok() ? std::string("ok") : v.error().display();
  };
  EXPECT_EQ(run(read_json_u16, "65535"), "ok");
  EXPECT_EQ(run(read_json_u16, "70000"), "invalid value: integer `70000`, expected u16 at line 1 column 5");
  EXPECT_EQ(run(read_json_i32, "-2147483648"), "ok");
  EXPECT_EQ(run(read_json_i32, "2147483648"),
            "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
  EXPECT_EQ(run(read_json_i32, "-2147483649"),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(run(read_json_count, "-1"), "invalid value: integer `-1`, expected usize at line 1 column 2");
  EXPECT_EQ(run(read_json_u64, "18446744073709551615"), "ok");
  EXPECT_EQ(run(read_json_u64, "18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(run(read_json_u64, "1.5"), "invalid type: floating point `1.5`, expected u64 at line 1 column 3");
  EXPECT_EQ(run(read_json_bool, "1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(run(read_json_f64, "\"x\""), "invalid type: string \"x\", expected f64 at line 1 column 3");

  JsonReader f32(" 3 ");
  auto three = read_json_f32(f32);
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(*three, 3.0f);
  JsonReader tiny("1e-400");
  auto zero = read_json_f64(tiny);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(*zero, 0.0);
  JsonReader neg("-9223372036854775808");
  auto n = read_json_f64(neg);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, -9223372036854775808.0);

  JsonReader set_reader("[\"b\",\"a\",\"b\"]");
  auto set = read_json_string_set(set_reader);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(*set, (std::set<std::string>{"a", "b"}));
}

TEST(JsonReader, DescribesFloatsShortest) {
  EXPECT_EQ(format_float_shortest(1.0), "1.0");
  EXPECT_EQ(format_float_shortest(0.1), "0.1");
  EXPECT_EQ(format_float_shortest(-2500.0), "-2500.0");
  EXPECT_EQ(format_float_shortest(1e16), "1e16");
  EXPECT_EQ(format_float_shortest(1.5e300), "1.5e300");
  EXPECT_EQ(format_float_shortest(0.0001), "0.0001");
  EXPECT_EQ(format_float_shortest(1.25e-7), "1.25e-7");
  EXPECT_EQ(format_float_shortest(123456789012345.6), "123456789012345.6");
  EXPECT_EQ(describe_string("a\"b\\\n\x01"), "string \"a\\\"b\\\\\\n\\u{1}\"");
}

// ---- enumerations -----------------------------------------------------------------

constexpr std::string_view kPlanVariants[] = {"Write", "Check", "Show", "New", "Templates"};
constexpr JsonEnumShape kPlanShape{"PlanAction", kPlanVariants, (1u << 2) | (1u << 4)};

struct Check {
  std::optional<std::string> file;
};
constexpr JsonField<Check> kCheckFields[] = {
    {"file", json_member<&Check::file, &read_json_optional<&read_json_string>>, JsonAbsent::kDefault,
     JsonAbsent::kRequired},
};
constexpr JsonRecordShape<Check> kCheckShape{"variant PlanAction::Check", kCheckFields};

Result<size_t, JsonError> read_plan(JsonReader& r) {
  return read_json_enum<size_t>(
      r, kPlanShape, [](size_t i) { return i; },
      [](JsonReader& rr, size_t i) -> Result<size_t, JsonError> {
        if (i != 1) return Err(JsonError{"not in this test"});
        auto c = read_json_struct(rr, kCheckShape);
        if (!c.ok()) return Err(std::move(c).error());
        return i;
      });
}

std::string plan(std::string_view text) {
  auto r = read_json_record<size_t>(text, &read_plan);
  return r.ok() ? std::to_string(*r) : r.error().display();
}

TEST(JsonReader, EnumerationForms) {
  const Case cases[] = {
      {"\"Show\"", "2"},
      {"{\"Templates\":null}", "4"},
      {" { \"Show\" : null } ", "2"},
      {"{\"Check\":{}}", "1"},
      {"{\"Check\":{\"file\":\"p.toml\"}}", "1"},
      {"{\"Check\":[null]}", "1"},
      {"{\"Check\":[]}", "invalid length 0, expected struct variant PlanAction::Check with 1 element at line 1 column 11"},
      {"{\"Check\":5}", "invalid type: integer `5`, expected struct variant PlanAction::Check at line 1 column 10"},
      {"\"Check\"", "invalid type: unit variant, expected struct variant at line 1 column 7"},
      {"\"check\"", "unknown variant `check`, expected one of `Write`, `Check`, `Show`, `New`, `Templates` at line 1 column 7"},
      {"{\"check\":null}", "unknown variant `check`, expected one of `Write`, `Check`, `Show`, `New`, `Templates` at line 1 column 8"},
      {"{\"Templates\":{}}", "invalid type: map, expected unit at line 1 column 13"},
      {"{\"Templates\":5}", "invalid type: integer `5`, expected unit at line 1 column 14"},
      {"{\"Show\":null,\"Check\":{}}", "expected value at line 1 column 13"},
      {"{\"Show\":null", "EOF while parsing an object at line 1 column 12"},
      {"{}", "expected value at line 1 column 2"},
      {"{5:null}", "key must be a string at line 1 column 2"},
      {"{\"Show\" null}", "expected `:` at line 1 column 9"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"5", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.text), c.display) << c.text;
}

// ---- value mode ---------------------------------------------------------------------

constexpr JsonValueField<Probe> kProbeValueFields[] = {
    {"a", json_value_member<&Probe::a, &u32_from_value>, JsonAbsent::kRequired, JsonAbsent::kRequired},
    {"s", json_value_member<&Probe::s, &optional_from_value<&string_from_value>>, JsonAbsent::kDefault,
     JsonAbsent::kDefault},
    {"list", json_value_member<&Probe::list, &string_list_from_value>, JsonAbsent::kDefault,
     JsonAbsent::kDefault},
};
constexpr JsonValueShape<Probe> kProbeValueShape{"Probe", kProbeValueFields};

std::string from_value(std::string_view text) {
  auto r = read_json_value_struct(ordered_json::parse(text), kProbeValueShape);
  return r.ok() ? "accepted a=" + std::to_string(r->a) : r.error().display();
}

TEST(JsonValueMode, RecordRules) {
  const Case cases[] = {
      {"{\"a\":1,\"a\":2}", "accepted a=2"},
      {"[3,null,[]]", "accepted a=3"},
      {"[3]", "accepted a=3"},
      {"[3,null,[],4]", "invalid length 4, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct Probe with 3 elements"},
      {"{}", "missing field `a`"},
      {"{\"a\":-1}", "invalid value: integer `-1`, expected u32"},
      {"{\"a\":1.0}", "invalid type: floating point `1.0`, expected u32"},
      {"{\"a\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"a\":1,\"s\":5}", "invalid type: integer `5`, expected a string"},
      {"{\"a\":1,\"list\":\"x\"}", "invalid type: string \"x\", expected a sequence"},
      {"\"x\"", "invalid type: string \"x\", expected struct Probe"},
      {"null", "invalid type: null, expected struct Probe"},
      {"{\"a\":1,\"unknown\":{\"deep\":[1]}}", "accepted a=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_value(c.text), c.display) << c.text;
  // A value built in code holds signed integers; those that are not negative count as unsigned.
  ordered_json built = {{"a", 5}};
  auto r = read_json_value_struct(built, kProbeValueShape);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->a, 5u);
}

}  // namespace
}  // namespace zelvane
