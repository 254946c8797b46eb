// Task records: ids, reading stored values back, statuses, normalised texts
// and the write form.
#include "board/task_record.h"

#include <gtest/gtest.h>

namespace zelvane::board {
namespace {

TEST(TaskRecord, IdRule) {
  for (const char* ok : {"7", "fix-build", "a.b_c", "Z"}) EXPECT_TRUE(check_task_id(ok).ok()) << ok;
  for (std::string bad : {std::string(""), std::string("a/b"), std::string("a b"), std::string(65, 'a'),
                          std::string("caf\xC3\xA9"), std::string("x:y")}) {
    auto st = check_task_id(bad);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error().text(), "`" + bad + "` is not a usable task id: up to 64 letters, digits, `.`, `_` or `-`");
  }
  EXPECT_TRUE(check_task_id(std::string(64, 'a')).ok());
}

TEST(TaskRecord, KeysAndPrefix) {
  EXPECT_EQ(task_key("proj", "7"), "proj:task:7");
  EXPECT_EQ(task_prefix("proj"), "proj:task:");
}

TEST(TaskRecord, ReadingStoredValues) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"just a note", R"({"title":"just a note","status":"open"})"},
      {R"(["a",1])", R"({"title":"[\"a\",1]","status":"open"})"},
      {R"({"x":1,"title":"t"})", R"({"x":1,"title":"t"})"},
      {"\xFFoops", "{\"title\":\"\xEF\xBF\xBDoops\",\"status\":\"open\"}"},
      {std::string(200, '[') + std::string(200, ']'),
       "{\"title\":\"" + std::string(200, '[') + std::string(200, ']') + "\",\"status\":\"open\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_task_value(c.bytes).dump(), c.want) << c.bytes;
}

TEST(TaskRecord, StatusReading) {
  EXPECT_EQ(task_status(ordered_json::parse(R"({"status":"CLAIMED"})")), "claimed");
  EXPECT_EQ(task_status(ordered_json::parse(R"({"status":3})")), "open");
  EXPECT_EQ(task_status(ordered_json::parse(R"({})")), "open");
  EXPECT_EQ(task_status(ordered_json::parse(R"({"status":"Done"})")), "done");
}

TEST(TaskRecord, NormalisedTexts) {
  EXPECT_EQ(normalise_text("  hi \n", 200), "hi");
  std::string long_title;
  for (int i = 0; i < 250; ++i) long_title += "\xC3\xA9";  // two bytes each
  EXPECT_EQ(normalise_text(long_title, 200), long_title.substr(0, 400));
  EXPECT_EQ(normalise_text("   ", 2000), "");
}

TEST(TaskRecord, OptionalFieldsNeedAnAccept) {
  PlanTask t;
  t.id = "a";
  t.title = "A";
  t.depends_on = {"b"};
  t.timeout_seconds = 120;
  ordered_json without = ordered_json::object();
  add_optional_task_fields(without, t, std::string("plan.toml"));
  EXPECT_EQ(without.dump(), R"({"depends_on":["b"]})");
  t.accept = "make test";
  ordered_json with = ordered_json::object();
  add_optional_task_fields(with, t, std::string("plan.toml"));
  EXPECT_EQ(with.dump(), R"({"depends_on":["b"],"accept":"make test","timeout_seconds":120,"plan_file":"plan.toml"})");
}

TEST(TaskRecord, WriteForm) {
  auto record = ordered_json::parse(R"({"title":"caf\u00e9","status":"open"})");
  const PutRequest named = task_write_request(record, std::string("claude"));
  EXPECT_EQ(*named.value, "{\"title\":\"caf\xC3\xA9\",\"status\":\"open\"}");
  EXPECT_EQ(named.importance, 0.5f);
  EXPECT_EQ(named.meta, (Meta{{"zelvane.by", "claude"}}));
  EXPECT_FALSE(named.embedding);
  EXPECT_FALSE(named.ttl_commits);
  EXPECT_TRUE(task_write_request(record, std::nullopt).meta.empty());
}

TEST(TaskRecord, SetFieldKeepsPlacesAndAppendsNewKeys) {
  auto record = ordered_json::parse(R"({"maintenance":"x","status":"open","claims":1})");
  set_field(record, "status", "done");
  set_field(record, "done_by", "me");
  EXPECT_EQ(record.dump(), R"({"maintenance":"x","status":"done","claims":1,"done_by":"me"})");
}

}  // namespace
}  // namespace zelvane::board
