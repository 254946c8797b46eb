// The shared rules of the Brain's routes: whole numbers, the namespace and
// branch defaults, the projects of a branch, text cuts, the dispatcher.
#include "brain_fixture.h"

namespace zelvane::brain {
namespace {

TEST(WholeNumberParam, ReadsDigitsWithAnOptionalPlus) {
  struct Case {
    std::string value;
    std::optional<uint64_t> number;
    bool refused;
  };
  const Case cases[] = {
      {"", std::nullopt, false},
      {"7", 7, false},
      {"+7", 7, false},
      {"007", 7, false},
      {"18446744073709551615", UINT64_MAX, false},
      {"18446744073709551616", std::nullopt, true},
      {"-1", std::nullopt, true},
      {"+", std::nullopt, true},
      {"++7", std::nullopt, true},
      {"7a", std::nullopt, true},
      {" 7", std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto got = whole_number_param({{"at", c.value}}, "at");
    ASSERT_EQ(got.ok(), !c.refused) << c.value;
    if (c.refused) {
      EXPECT_EQ(got.error(), (BrainError{400, "`at` must be a whole number, got `" + c.value + "`"}));
    } else {
      EXPECT_EQ(*got, c.number) << c.value;
    }
  }
  EXPECT_EQ(*whole_number_param({}, "at"), std::nullopt);
}

TEST(TruncateWithEllipsis, CutsWholeCharactersAndMarksOnlyACut) {
  struct Case {
    std::string text;
    size_t n;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},          {"abc", 2, "ab\u2026"},           {"abc", 0, "\u2026"},
      {"", 0, ""},                {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},
      {"\u00e9\u00e9", 2, "\u00e9\u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_with_ellipsis(c.text, c.n), c.out) << c.text << " " << c.n;
}

class Context : public BrainFixture {};

TEST_F(Context, NamespaceComesFromTheParameterTheFirstClientTheBranchOrDefault) {
  EXPECT_EQ(*brain_namespace(context, {}, "main"), "default");
  for (const char* key : {"zeta:note:x", "alpha:decision:y", "misc", "beta:notes:x", ":fact:x"}) put(key, "1");
  EXPECT_EQ(*projects_in_branch(context, "main"), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(*brain_namespace(context, {}, "main"), "alpha");
  EXPECT_EQ(*brain_namespace(context, {{"ns", ""}}, "main"), "alpha");
  connect("second-client", "shop");
  connect("first-later", "docs");
  EXPECT_EQ(*brain_namespace(context, {}, "main"), "shop");
  EXPECT_EQ(*brain_namespace(context, {{"ns", "web"}}, "main"), "web");

  struct Case {
    std::string ns;
    std::string reason;
  };
  const Case refused[] = {
      {"Shop", "only lowercase letters, digits, `.`, `_` and `-` are allowed"},
      {"-x", "it may not start or end with `.` or `-`"},
      {std::string(65, 'a'), "it is longer than 64 characters"},
  };
  for (const Case& c : refused)
    EXPECT_EQ(brain_namespace(context, {{"ns", c.ns}}, "main").error(), (BrainError{400, "`ns`: " + c.reason}));
}

TEST_F(Context, BranchDefaultsToTheStoresDefaultAndMustExist) {
  EXPECT_EQ(*brain_branch(context, {}), "main");
  EXPECT_EQ(*brain_branch(context, {{"branch", ""}}), "main");
  for (const char* name : {"nope", "a b", "autopilot/main/1"})
    EXPECT_EQ(brain_branch(context, {{"branch", name}}).error(),
              (BrainError{404, "there is no branch `" + std::string(name) + "`"}));
}

TEST_F(Context, DispatcherRefusesUnknownRoutesAndBadParameters) {
  EXPECT_EQ(refusal("nope"), (BrainError{404, "no such route"}));
  EXPECT_EQ(refusal("Summary"), (BrainError{404, "no such route"}));
  EXPECT_EQ(refusal("export", {{"at", "99"}}).status, 404u);
  EXPECT_EQ(refusal("summary", {{"branch", "gone"}}), (BrainError{404, "there is no branch `gone`"}));
  EXPECT_EQ(refusal("graph", {{"at", "-1"}}), (BrainError{400, "`at` must be a whole number, got `-1`"}));
  EXPECT_EQ(refusal("graph", {{"at", "99"}}).status, 404u);
  EXPECT_EQ(refusal("entry"), (BrainError{400, "`key` is needed"}));
  EXPECT_EQ(refusal("entry", {{"key", "shop:zz"}}), (BrainError{404, "there is no `shop:zz` on main"}));
  EXPECT_EQ(refusal("entry", {{"branch", "x"}}), (BrainError{404, "there is no branch `x`"}));
  EXPECT_EQ(refusal("diff"), (BrainError{400, "`a` is needed"}));
  EXPECT_EQ(refusal("diff", {{"a", "main"}}), (BrainError{400, "`b` is needed"}));
  const std::string id(64, 'a');
  EXPECT_EQ(refusal("diff", {{"a", id}, {"b", "main"}}), (BrainError{404, "there is no branch `" + id + "`"}));
  EXPECT_EQ(refusal("diff", {{"a", "main"}, {"b", "x"}}), (BrainError{404, "there is no branch `x`"}));
}

}  // namespace
}  // namespace zelvane::brain
