// The export's withholding walk and its file over a small store: values that
// are not UTF-8 and text that would close the script element.
#include "brain_fixture.h"

#include "brain/export.h"

namespace zelvane::brain {
namespace {

const std::string kToken = "ghp_" + std::string(36, 'a') + "B3";

class Export : public BrainFixture {
 protected:
  // The data object carried by the export file, and its text as written.
  std::pair<ordered_json, std::string> exported(const BrainQuery& query = {}) {
    BrainReply reply = brain_dispatch("export", context, query);
    const auto* html = std::get_if<BrainHtml>(&reply);
    if (html == nullptr) {
      ADD_FAILURE() << "no file";
      return {};
    }
    const std::string open = "<script>window.ZELVANE_EXPORT = ";
    size_t start = html->text.find(open) + open.size();
    size_t end = html->text.find(";</script>\n<script>\n", start);
    std::string text = html->text.substr(start, end - start);
    return {ordered_json::parse(text), text};
  }
};

TEST(WithholdWalk, SkipsNamedKeysAtEveryDepthUnlessTold) {
  const ordered_json value = {{"a", kToken},
                              {"note", ordered_json::array({kToken, {{"message", kToken}, {"x", "plain"}}})},
                              {"deep", {{"by", kToken}, {"y", kToken}}}};
  struct Case {
    bool skip_keys;
    std::vector<std::string> where;
  };
  const Case cases[] = {
      {true, {"s.note[0]", "s.deep.y"}},
      {false, {"s.a", "s.note[0]", "s.note[1].message", "s.deep.by", "s.deep.y"}},
  };
  for (const Case& c : cases) {
    ordered_json walked = value;
    std::vector<WithheldValue> withheld;
    ASSERT_TRUE(withhold_walk(walked, "s", c.skip_keys, withheld).ok());
    std::vector<std::string> where;
    for (const WithheldValue& w : withheld) {
      where.push_back(w.where);
      EXPECT_EQ(w.rule, "github-token");
    }
    EXPECT_EQ(where, c.where);
    EXPECT_EQ(walked["note"][1]["x"], "plain");
    EXPECT_EQ(walked["note"][0], kWithheldText);
    EXPECT_EQ(walked["a"], c.skip_keys ? ordered_json(kToken) : ordered_json(kWithheldText));
  }
}

TEST_F(Export, ValuesThatAreNotUtf8OrCloseTheScriptReadBackAsStored) {
  put("shop:decision:x", "ok\xff</script><!-- </style>");
  put("shop:decision:y", "plain", {{"message", "</script>"}});
  auto [data, text] = exported();
  EXPECT_EQ(text.find("</"), std::string::npos);
  EXPECT_EQ(text.find("<!--"), std::string::npos);
  EXPECT_EQ(data["entries"]["shop:decision:x"]["value"], "ok\xef\xbf\xbd</script><!-- </style>");
  EXPECT_EQ(data["entries"]["shop:decision:x"]["bytes"], 25);
  EXPECT_EQ(data["entries"]["shop:decision:y"]["meta"], (ordered_json{{"message", "</script>"}}));
  EXPECT_EQ(data["withheld"], 0);
}

}  // namespace
}  // namespace zelvane::brain
