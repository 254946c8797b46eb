// The listing lines and rows: alignment by characters, replacement of bytes
// that are not UTF-8, scores as text and as widened numbers, the defaults of
// missing members, and the flag lines.
#include "exec/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace zelvane::exec {
namespace {

using Lines = std::vector<std::string>;

EntryRef entry_of(std::string value) {
  auto entry = std::make_shared<Entry>();
  entry->value = std::make_shared<const std::string>(std::move(value));
  return entry;
}

TEST(EntryLines, AlignByCharactersAndReplaceInvalidBytes) {
  const EntryPairs pairs = {{"äöü", entry_of("x")}, {"abcd", entry_of("two\nlines")}, {"k", entry_of("\xff")}};
  EXPECT_EQ(entry_lines(pairs), (Lines{"äöü   x", "abcd  two\nlines", "k     \xEF\xBF\xBD"}));
  const auto rows = entry_rows(pairs);
  EXPECT_EQ(rows[2].dump(), R"({"key":"k","value":"�"})");
  EXPECT_TRUE(entry_lines({}).empty());
}

TEST(SearchRows, ScoresAsTextAndAsWidenedNumbers) {
  const std::vector<Hit> hits = {{"a", entry_of("1"), 0.1f}, {"b", entry_of("2"), std::nanf("")}};
  EXPECT_EQ(search_lines(hits), (Lines{"0.100000\ta", "NaN\tb"}));
  const auto rows = search_rows(hits);
  EXPECT_EQ(rows[0].dump(), R"({"key":"a","score":0.10000000149011612,"value":"1"})");
  EXPECT_EQ(rows[1]["score"], nullptr);
}

TEST(LessonLines, MissingMembersHaveTheirDefaults) {
  EXPECT_EQ(lesson_lines({ordered_json::parse(R"({"key":"p:lesson:1","lesson":"L"})")}),
            Lines{"p:lesson:1  L  (from ?, by unknown)"});
}

TEST(DiffLines, SymbolsAndKinds) {
  const std::vector<DiffChange> changes = {
      {"a", DiffKind::Added}, {"b", DiffKind::Removed}, {"c", DiffKind::Modified}};
  EXPECT_EQ(diff_lines(changes), (Lines{"+ a", "- b", "~ c"}));
  EXPECT_EQ(ordered_json(diff_rows(changes)).dump(),
            R"([{"key":"a","kind":"added"},{"key":"b","kind":"removed"},{"key":"c","kind":"modified"}])");
}

TEST(FlagLines, OneLinePerFlagKind) {
  const std::vector<ordered_json> flags = {
      ordered_json::parse(R"({"kind":"duplicate","keys":["a",1,"b","c"]})"),
      ordered_json::parse(R"({"kind":"conflicting_decisions","key":"p:decision:db",)"
                          R"("branches":[{"branch":"x","by":"ana"},{"by":"bo"},{"branch":"z"}]})"),
      ordered_json::parse(R"({"kind":"facts_disagree","keys":["f","g"]})"),
      ordered_json::parse(R"({"keys":["h"]})"),
  };
  EXPECT_EQ(flag_lines(flags, "shop"),
            (Lines{"the same value is under a, b and c",
                   "p:decision:db is decided differently on x (by ana) and  (by bo) and z (by ?)",
                   "f and g come from the same files and disagree", "h come from the same files and disagree"}));
  EXPECT_EQ(flag_lines({}, "shop"), Lines{"nothing to look at in `shop`"});
  EXPECT_EQ(branch_by_label(ordered_json::parse(R"([{}])")), Lines{" (by ?)"});
}

}  // namespace
}  // namespace zelvane::exec
