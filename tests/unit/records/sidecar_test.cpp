// The sidecar state and its records: defaults, the two forms, refusals with
// positions, and the examples of their reading contracts.
#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
#include "records/sidecar.h"

namespace zelvane {
namespace {

// Folds success and failure into one string, so the table in Refusals needs a single comparison. A
// text that is accepted by mistake gives "ok", which equals none of the expected messages, and the
// failure then shows which refusal was lost.
std::string data_outcome(std::string_view text) {
  auto r = read_sidecar_data(text);
  return r.ok() ? "ok" : r.error().display();
}

// Lets a reader that works on an open JsonReader be driven from plain text. The Result comes back
// unopened, so a test picks value() for an accepted text and error() for a refused one.
template <typename T>
Result<T, JsonError> read_text(Result<T, JsonError> (*reader)(JsonReader&), std::string_view text) {
  return read_json_record<T>(text, reader);
}

// Pins what the reader tolerates: either an object or an array, surrounding whitespace, absent
// members, unknown members and members in any order.
TEST(SidecarData, DefaultsAndForms) {
  EXPECT_EQ(read_sidecar_data("{}").value(), Data{});
  EXPECT_EQ(read_sidecar_data("[]").value(), Data{});
  EXPECT_EQ(read_sidecar_data(" {\"version\":7}\n").value().version, 7u);

  // In the array form a value's place decides its member: the first is version and the fourth is
  // next_order. The array may stop early, and the members after the fourth, such as seen, keep
  // their defaults.
  auto arr = read_sidecar_data("[1,{},{},5]").value();
  EXPECT_EQ(arr.version, 1u);
  EXPECT_EQ(arr.next_order, 5u);
  EXPECT_TRUE(arr.stats.empty() && arr.facts.empty() && arr.seen.empty());

  // Repeats are treated by container. The map key "r" given twice keeps the later value 2, and the
  // set of "x","y","x" shrinks to two entries. A repeated member of the record itself is an error
  // instead, as Refusals shows for version. The unknown member is skipped with its nested value,
  // and version is still read after it.
  auto d = read_sidecar_data(R"({"unknown":[{"x":1}],"stats":{},"reflog_cursors":{"r":1,"r":2},
      "stale":{"ns":["x","y","x"]},"version":3})").value();
  EXPECT_EQ(d.version, 3u);
  EXPECT_EQ(d.reflog_cursors.at("r"), 2u);
  EXPECT_EQ(d.stale.at("ns"), (TextSet{"x", "y"}));
}

// The messages are compared whole, so wording, backquotes and position are all part of the
// contract. A change in when the reader consumes a character shows up here as a shifted column.
TEST(SidecarData, Refusals) {
  // Columns count from 1 and name the last character consumed for a bad scalar: `{"version":`
  // takes 11 characters, so the ten digits of 4294967296, one more than a u32 holds, end at column
  // 21. A container of the wrong kind is refused before its bracket is consumed, so
  // `{"stats":{"ns":[]}}` reports 15 although the bracket stands at 16. A duplicate is reported at
  // the end of the second key, before its value, and a missing field at the closing brace of its
  // record.
  const struct {
    const char* text;
    const char* display;
  } cases[] = {
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 22"},
      {R"({"stats":null})", "invalid type: null, expected a map at line 1 column 13"},
      {R"({"stats":{"ns":{"c":5}}})", "invalid type: integer `5`, expected struct Counters at line 1 column 21"},
      {R"({"stats":{"ns":[]}})", "invalid type: sequence, expected a map at line 1 column 15"},
      {R"({"next_order":-2})", "invalid value: integer `-2`, expected u64 at line 1 column 16"},
      {"[0,{},{},0,{},{},{},{},{},{},{},{},{}]", "trailing characters at line 1 column 36"},
      {"[0,{},{},0,{},{},{},{},{},{},{},{},]", "trailing comma at line 1 column 36"},
      {R"({"facts":{"k":{"hashes":{}}}})", "missing field `order` at line 1 column 27"},
      {R"({"seen":{"ns":{"c":{"main":[1,2]}}}})",
       "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"({"briefings":{"x":{}}})", "invalid type: map, expected a sequence at line 1 column 18"},
      {R"({"autopilot":{"r":{"journal":{}}}})", "invalid type: map, expected a sequence at line 1 column 29"},
      {"{\"version\":1}\n{}", "trailing characters at line 2 column 1"},
      {"{\"version\":1", "EOF while parsing an object at line 1 column 12"},
  };
  // The input is printed on failure, because the expected message alone does not tell which row of
  // the table failed.
  for (const auto& c : cases) EXPECT_EQ(data_outcome(c.text), c.display) << c.text;
}

// Counters share the lenient array form: one or two leading values are enough and the others stay
// at zero.
TEST(SidecarData, Counters) {
  auto c = read_text<Counters>(&read_counters, R"({"briefings":3})").value();
  EXPECT_EQ(c, (Counters{3}));
  EXPECT_EQ(read_text<Counters>(&read_counters, "[3,10]").value(), (Counters{3, 10}));
  // Zero counters are written out, not dropped, and in a fixed order. That order also gives the
  // positions that counters_field returns.
  EXPECT_EQ(serialize_counters(Counters{}).dump(),
            R"({"briefings":0,"briefing_bytes":0,"memory_bytes":0,"lessons_recorded":0,"lessons_served":0,)"
            R"("facts_fresh":0,"facts_stale":0,"facts_unverified":0,"claims":0,"claim_conflicts":0,"finds":0,)"
            R"("handoffs_picked_up":0})");
  // Positions count from zero, so finds, the eleventh name in the serialized text above, is 10.
  EXPECT_EQ(counters_field("finds"), std::optional<size_t>(10));
  EXPECT_EQ(sidecar_data_field(""), std::nullopt);
  // Position 11 makes followed the twelfth member. This agrees with the array refusals above,
  // where twelve values fit and a thirteenth is reported as trailing characters.
  EXPECT_EQ(sidecar_data_field("followed"), std::optional<size_t>(11));
}

// Unlike the sidecar state and its counters, these two records have required members: a short
// array or an absent member is refused, not filled with a default.
TEST(SidecarRecords, FactAndSeen) {
  auto fact = [](std::string_view t) { return read_text<FactRecord>(&read_fact_record, t); };
  auto seen = [](std::string_view t) { return read_text<SeenRecord>(&read_seen_record, t); };
  EXPECT_EQ(fact(R"({"order":3,"hashes":{}})").value(), (FactRecord{3, {}}));
  EXPECT_EQ(fact(R"([3,{}])").value(), (FactRecord{3, {}}));
  // A null hash is kept as an entry without a value, so a file known to have no hash stays
  // distinct from a file that is not listed.
  EXPECT_EQ(fact(R"({"order":1,"hashes":{"a.rs":null,"b.rs":"h"}})").value().hashes,
            (std::map<std::string, std::optional<std::string>>{{"a.rs", std::nullopt}, {"b.rs", "h"}}));
  EXPECT_EQ(fact(R"({"hashes":{}})").error().display(), "missing field `order` at line 1 column 13");
  EXPECT_EQ(fact("{}").error().display(), "missing field `order` at line 1 column 2");
  EXPECT_EQ(fact(R"({"order":1})").error().display(), "missing field `hashes` at line 1 column 11");
  // A short array is noticed at its closing bracket, column 3 here, and the message gives both the
  // length found and the length needed. A surplus value gets the trailing characters message
  // instead, at its first character.
  EXPECT_EQ(fact("[3]").error().display(),
            "invalid length 1, expected struct FactRecord with 2 elements at line 1 column 3");
  EXPECT_EQ(fact("[]").error().display(),
            "invalid length 0, expected struct FactRecord with 2 elements at line 1 column 2");
  EXPECT_EQ(fact(R"([3,{},1])").error().display(), "trailing characters at line 1 column 7");
  EXPECT_EQ(fact(R"({"order":1,"order":1,"hashes":{}})").error().display(),
            "duplicate field `order` at line 1 column 18");
  EXPECT_EQ(fact(R"({"order":1.5,"hashes":{}})").error().display(),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 12");

  // One expected record serves the object form, the array form and the object with an unknown
  // member, which shows that all three read alike.
  SeenRecord want{"abc", 2, 9};
  EXPECT_EQ(seen(R"({"commit":"abc","seq":2,"order":9})").value(), want);
  EXPECT_EQ(seen(R"(["abc",2,9])").value(), want);
  EXPECT_EQ(seen(R"({"commit":"abc","seq":2,"order":9,"note":[1]})").value(), want);
  EXPECT_EQ(seen(R"({"commit":"abc","seq":2})").error().display(), "missing field `order` at line 1 column 24");
  EXPECT_EQ(seen(R"({"seq":2,"order":9})").error().display(), "missing field `commit` at line 1 column 19");
  EXPECT_EQ(seen(R"(["abc",2])").error().display(),
            "invalid length 2, expected struct SeenRecord with 3 elements at line 1 column 9");
  EXPECT_EQ(seen(R"({"commit":null,"seq":2,"order":9})").error().display(),
            "invalid type: null, expected a string at line 1 column 14");
  EXPECT_EQ(seen(R"({"commit":5,"seq":2,"order":9})").error().display(),
            "invalid type: integer `5`, expected a string at line 1 column 11");
  // A bare scalar is neither of the two forms, so the message names the struct and not one of its
  // members.
  EXPECT_EQ(seen(R"(7)").error().display(), "invalid type: integer `7`, expected struct SeenRecord at line 1 column 1");
}

// In these four records each member may be absent, and both empty forms give the default record.
TEST(SidecarRecords, BriefingMaintenanceAutopilot) {
  auto briefing = [](std::string_view t) { return read_text<Briefing>(&read_briefing, t); };
  auto maintenance = [](std::string_view t) { return read_text<Maintenance>(&read_maintenance, t); };
  auto side = [](std::string_view t) { return read_text<AutopilotSide>(&read_autopilot_side, t); };
  auto entry = [](std::string_view t) { return read_text<JournalEntry>(&read_journal_entry, t); };

  EXPECT_EQ(briefing("{}").value(), Briefing{});
  EXPECT_EQ(briefing("[]").value(), Briefing{});
  EXPECT_EQ(maintenance("{}").value(), Maintenance{});
  EXPECT_EQ(maintenance("[]").value(), Maintenance{});
  EXPECT_EQ(side("{}").value(), AutopilotSide{});
  EXPECT_EQ(side("[]").value(), AutopilotSide{});
  EXPECT_EQ(entry("{}").value(), JournalEntry{});
  EXPECT_EQ(entry("[]").value(), JournalEntry{});

  Briefing b = briefing(R"({"seq":4,"handoff":null})").value();
  EXPECT_EQ(b.seq, 4u);
  EXPECT_EQ(b.handoff, std::nullopt);
  EXPECT_EQ(briefing(R"({"handoff":"p:handoff:1"})").value().handoff, std::optional<std::string>("p:handoff:1"));
  // The same member name follows different rules: branch is a plain string in a Briefing, so null
  // is refused, but optional in a JournalEntry, so null reads as no value.
  EXPECT_EQ(briefing(R"({"branch":null})").error().display(),
            "invalid type: null, expected a string at line 1 column 14");
  EXPECT_EQ(entry(R"({"branch":null})").value().branch, std::nullopt);
  EXPECT_EQ(briefing(R"({"since_commits":-1})").error().display(),
            "invalid value: integer `-1`, expected u64 at line 1 column 19");
  // Null is allowed for this optional number, yet a number that is present must still fit u64, as
  // the -1 above shows.
  EXPECT_EQ(briefing(R"({"since_commits":null})").value().since_commits, std::nullopt);
  EXPECT_EQ(briefing(R"({"omitted":{"k":2,"k":5}})").value().omitted, (std::map<std::string, uint64_t>{{"k", 5}}));
  // Lists keep order and repeats, so "a","a" stays two entries. The omitted map just above keeps
  // the last value for a repeated key.
  EXPECT_EQ(briefing(R"({"x":{"y":[1,2]},"keys":["a","a"]})").value().keys,
            (std::vector<std::string>{"a", "a"}));

  EXPECT_EQ(maintenance(R"({"off":"yes"})").error().display(),
            "invalid type: string \"yes\", expected a boolean at line 1 column 12");
  EXPECT_EQ(maintenance("[true]").value(), (Maintenance{true, {}, 0}));
  EXPECT_EQ(maintenance(R"([true,{},0,1])").error().display(), "trailing characters at line 1 column 12");

  auto s = side(R"({"journal":[{"order":1,"kind":"fork"}],"orphans":["b","b"]})").value();
  // Stops the test if the size is wrong, since the next line indexes the first element.
  ASSERT_EQ(s.journal.size(), 1u);
  EXPECT_EQ(s.journal[0], (JournalEntry{1, "", "fork", std::nullopt, ""}));
  EXPECT_EQ(s.orphans, (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(side(R"({"journal":{}})").error().display(),
            "invalid type: map, expected a sequence at line 1 column 11");
  EXPECT_EQ(side(R"({"journal":[5]})").error().display(),
            "invalid type: integer `5`, expected struct JournalEntry at line 1 column 13");
  EXPECT_EQ(briefing_field("since_commits"), std::optional<size_t>(7));
}

}  // namespace
}  // namespace zelvane
