#include "tools/args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelvane::tools {
namespace {

ordered_json args(std::string_view text) { return ordered_json::parse(text); }

TEST(ArgumentReaders, WholeNumbers) {
  struct Case {
    std::string json;
    std::optional<uint64_t> value;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"5", 5},          {"5.0", 5},         {"0", 0},           {"18446744073709551615", UINT64_MAX},
      {"1.8446744073709552e19", UINT64_MAX}, {"5.5", std::nullopt}, {"-1", std::nullopt},
      {"1e+20", std::nullopt}, {"\"5\"", std::nullopt}, {"true", std::nullopt}, {"-0.5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = whole_value("limit", args(c.json));
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.json;
      EXPECT_EQ(*r, *c.value) << c.json;
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), "`limit` must be a whole number of zero or more, got " + c.json);
    }
  }
  EXPECT_FALSE(whole_arg(args(R"({"limit": null})"), "limit")->has_value());
  EXPECT_EQ(required_whole_arg(args("{}"), "seq").error(), "`seq` is required and must be a whole number");
  EXPECT_EQ(required_whole_arg(args(R"({"seq": null})"), "seq").error(),
            "`seq` must be a whole number of zero or more, got null");
}

TEST(ArgumentReaders, Strings) {
  EXPECT_EQ(required_string_arg(args("{}"), "key").error(), "`key` is required and must be a string");
  EXPECT_EQ(required_string_arg(args(R"({"key": null})"), "key").error(), "`key` must be a string, got null");
  EXPECT_EQ(required_string_arg(args(R"({"key": [1,2]})"), "key").error(), "`key` must be a string, got [1,2]");
  EXPECT_EQ(*required_string_arg(args(R"({"key": ""})"), "key"), "");
  EXPECT_FALSE(string_arg(args(R"({"prefix": null})"), "prefix")->has_value());
  EXPECT_EQ(string_arg(args(R"({"prefix": {"a":1}})"), "prefix").error(), "`prefix` must be a string, got {\"a\":1}");
}

TEST(ArgumentReaders, ImportanceAndSinceLastOnly) {
  EXPECT_FLOAT_EQ(**number_arg(args(R"({"importance": 2})"), "importance"), 2.0f);
  EXPECT_EQ(number_arg(args(R"({"importance": "high"})"), "importance").error(), "`importance` must be a number, got \"high\"");
  EXPECT_EQ(boolean_arg(args(R"({"since_last_only": "yes"})"), "since_last_only").error(),
            "`since_last_only` must be true or false, got \"yes\"");
  EXPECT_EQ(**boolean_arg(args(R"({"since_last_only": false})"), "since_last_only"), false);
}

TEST(ArgumentReaders, MetaKeepsOrderAndTurnsNumbersAndBooleansIntoText) {
  auto meta = text_pairs_arg(args(R"({"meta": {"n": 3, "ok": true, "who": "x", "f": 0.25}})"), "meta");
  ASSERT_TRUE(meta.ok());
  const std::vector<std::pair<std::string, std::string>> want = {{"n", "3"}, {"ok", "true"}, {"who", "x"}, {"f", "0.25"}};
  EXPECT_EQ(*meta, want);
  EXPECT_EQ(text_pairs_arg(args(R"({"meta": {"x": null}})"), "meta").error(), "`meta.x` must be a string, got null");
  EXPECT_EQ(text_pairs_arg(args(R"({"meta": {"x": [1]}})"), "meta").error(), "`meta.x` must be a string, got [1]");
  EXPECT_EQ(text_pairs_arg(args(R"({"meta": []})"), "meta").error(), "`meta` must be an object of string values, got []");
  EXPECT_TRUE(text_pairs_arg(args(R"({"meta": null})"), "meta")->empty());
}

TEST(ArgumentReaders, StringLists) {
  EXPECT_EQ(*string_list_arg(args(R"({"done": "one"})"), "done"), std::vector<std::string>{"one"});
  EXPECT_TRUE(string_list_arg(args("{}"), "done")->empty());
  EXPECT_EQ(string_list_arg(args(R"({"done": ["a", "b", 7]})"), "done").error(),
            "`done` must contain only strings; element 2 is 7");
  EXPECT_EQ(string_list_arg(args(R"({"done": 7})"), "done").error(), "`done` must be an array of strings, got 7");
  EXPECT_FALSE(optional_string_list_arg(args(R"({"sources": null})"), "sources")->has_value());
}

TEST(ArgumentReaders, EmbeddingRefusesNonNumbersAndNonFiniteComponents) {
  EXPECT_EQ(**float_list_arg(args(R"({"embedding": [1, 0.5]})"), "embedding"), (std::vector<float>{1.0f, 0.5f}));
  EXPECT_EQ(float_list_arg(args(R"({"embedding": [1, "x"]})"), "embedding").error(),
            "`embedding` must contain only numbers; element 1 is \"x\"");
  const std::string out_of_range = "`embedding` must contain only finite numbers within the 32-bit float range; ";
  EXPECT_EQ(float_list_arg(args(R"({"embedding": [1, 1e39]})"), "embedding").error(), out_of_range + "element 1 is 1e+39");
  EXPECT_EQ(float_list_arg(args(R"({"embedding": [1e308, 1e308]})"), "embedding").error(), out_of_range + "element 0 is 1e+308");
  ordered_json nan = {{"embedding", {1.0, std::numeric_limits<double>::quiet_NaN()}}};
  EXPECT_EQ(float_list_arg(nan, "embedding").error(), out_of_range + "element 1 is NaN");
  ordered_json inf = {{"embedding", {-std::numeric_limits<double>::infinity()}}};
  EXPECT_EQ(float_list_arg(inf, "embedding").error(), out_of_range + "element 0 is -Infinity");
  EXPECT_EQ(float_list_arg(args(R"({"embedding": 3})"), "embedding").error(), "`embedding` must be an array of numbers, got 3");
}

TEST(ArgumentReaders, SplitWords) {
  EXPECT_EQ(split_words("  a\tb\n\u3000c  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_words(" \n ").empty());
  EXPECT_EQ(json_string_of_str("x\"y"), ordered_json("x\"y"));
}

}  // namespace
}  // namespace zelvane::tools
