// The export's withholding walk and its file over a small store: values that
// are not UTF-8 and text that would close the script element.
#include "brain_fixture.h"

#include <fstream>
#include <iterator>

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

  // The data as one compact dump writes it, with the file's two escapes.
  static std::string escaped_dump(const ordered_json& data) {
    std::string text = data.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    for (auto [from, to] : {std::pair{"</", "<\\/"}, std::pair{"<!--", "<\\u0021--"}}) {
      const std::string_view f = from, t = to;
      for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + t.size())) text.replace(at, f.size(), t);
    }
    return text;
  }
};

// Every string at every depth is scanned, under any name, and so is every
// object key: a withheld key gets a numbered stand-in, the same wherever the
// same name stands, and the paths are written with the stand-ins.
TEST(WithholdWalk, EveryStringAndEveryKeyAtEveryDepth) {
  const std::string other = "AKIAIOSFODNN7EXAMPLE";
  ordered_json walked = ordered_json::parse(R"({"a":"T","note":["T",{"message":"T","x":"plain"}],
    "deep":{"by":"T","key":"plain","T":{"in":"plain"},"O":1,"T2":"T"},"T":[{"T":0}]})");
  // Tokens put in after parsing: "T" stands for kToken, "O" for the other.
  std::string text = walked.dump();
  for (auto [from, to] : {std::pair{std::string("\"T2\""), "\"" + kToken + "x\""},
                          std::pair{std::string("\"T\""), "\"" + kToken + "\""},
                          std::pair{std::string("\"O\""), "\"" + other + "\""}})
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  walked = ordered_json::parse(text);

  Withholding withholding;
  ASSERT_TRUE(withhold_walk(walked, "s", withholding).ok());
  const std::string one = std::string(kWithheldText) + " #1";
  const std::string two = std::string(kWithheldText) + " #2";
  const std::string three = std::string(kWithheldText) + " #3";
  std::vector<std::pair<std::string, std::string>> where;
  for (const WithheldValue& w : withholding.withheld()) where.emplace_back(w.where, w.rule);
  // An object's keys are scanned before what stands under them.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"s." + one, "github-token"},
      {"s.a", "github-token"},
      {"s.note[0]", "github-token"},
      {"s.note[1].message", "github-token"},
      {"s.deep." + one, "github-token"},
      {"s.deep." + two, "aws-access-key"},
      {"s.deep." + three, "github-token"},
      {"s.deep.by", "github-token"},
      {"s.deep." + three, "github-token"},
      {"s." + one + "[0]." + one, "github-token"},
  };
  EXPECT_EQ(where, expected);
  const ordered_json want = ordered_json::parse(R"({"a":"W","note":["W",{"message":"W","x":"plain"}],
    "deep":{"by":"W","key":"plain","W1":{"in":"plain"},"W2":1,"W3":"W"},"W1":[{"W1":0}]})");
  std::string want_text = want.dump();
  for (auto [from, to] : {std::pair{std::string("\"W1\""), "\"" + one + "\""},
                          std::pair{std::string("\"W2\""), "\"" + two + "\""},
                          std::pair{std::string("\"W3\""), "\"" + three + "\""},
                          std::pair{std::string("\"W\""), "\"" + std::string(kWithheldText) + "\""}})
    for (size_t at = want_text.find(from); at != std::string::npos; at = want_text.find(from, at + to.size()))
      want_text.replace(at, from.size(), to);
  EXPECT_EQ(walked, ordered_json::parse(want_text));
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
  // The data is written as one compact dump of it would write it.
  EXPECT_EQ(text, escaped_dump(data));
}

// A credential in a key, a meta name, a branch name, a namespace and a client
// name: none of them reaches the file or the preview, the preview lists each,
// and an entry under a withheld key still meets its node.
TEST_F(Export, NamesThatLookLikeCredentialsAreWithheldWherever) {
  const std::string aws = "akiaiosfodnn7example";  // an AWS key id in lower case
  const std::string branch = "ci-" + aws;
  const std::string ns = "akiaiosfodnn7examplf";  // a namespace is lower case
  ASSERT_TRUE(store_fork(*context.store, "main", branch).ok());
  put("shop:note:" + kToken, "plain", {}, branch);
  put("shop:decision:db", "postgres://admin:Xk8pQ2zR7wL4mNv9@db.example.com:5432/prod", {{kToken, "x"}}, branch);
  put(ns + ":note:a", "Authorization: Bearer 8f3a9c2b1d4e5f60718293a4b5c6d7e8", {}, branch);
  connect(kToken + "-client", "shop");

  for (const std::string& view : {std::string("shop"), ns}) {
    SCOPED_TRACE(view);
    BrainReply file = brain_dispatch("export", context, {{"ns", view}, {"branch", branch}});
    const ordered_json preview = answer("export", {{"ns", view}, {"branch", branch}, {"preview", "1"}});
    ASSERT_TRUE(std::holds_alternative<BrainHtml>(file));
    const std::string& html = std::get<BrainHtml>(file).text;
    const std::string listed = preview.dump();
    for (const std::string& secret : {kToken, aws, ns, std::string("Xk8pQ2zR7wL4mNv9"), std::string("8f3a9c2b1d4e")}) {
      EXPECT_EQ(html.find(secret), std::string::npos) << secret;
      EXPECT_EQ(listed.find(secret), std::string::npos) << secret;
    }
    std::set<std::string> rules;
    for (const ordered_json& w : preview["withheld"]) rules.insert(w["rule"].get<std::string>());
    EXPECT_TRUE(rules.count("aws-access-key"));
    EXPECT_EQ(preview["branch"], kWithheldText);
    EXPECT_EQ(preview["file"], "zelvane-brain-" + std::string(view == ns ? kWithheldText : "shop") + "-" +
                                   std::string(kWithheldText) + "-seq" + preview["seq"].dump() + ".html");
  }
  auto [data, text] = exported({{"ns", "shop"}, {"branch", branch}});
  EXPECT_EQ(text, escaped_dump(data));
  EXPECT_EQ(data["branch"], kWithheldText);
  EXPECT_EQ(data["entries"]["shop:decision:db"]["value"], kWithheldText);
  // Names are numbered as they are met: the meta name, then the later key.
  EXPECT_EQ(data["entries"]["shop:decision:db"]["meta"].begin().key(), std::string(kWithheldText) + " #1");
  EXPECT_EQ(data["entries"].size(), 2u);
  EXPECT_TRUE(data["entries"].contains(std::string(kWithheldText) + " #2"));
  std::set<std::string> node_ids;
  for (const ordered_json& node : data["graph"]["nodes"]) node_ids.insert(node[0].get<std::string>());
  for (const auto& [key, entry] : data["entries"].items()) EXPECT_TRUE(node_ids.count(key)) << key;
}

// The entry rows of a store whose values, names and metadata hold what a
// JSON text must escape or repair (every control character, quotes, text
// that is not UTF-8, a value past the cut with a wide character at it),
// credentials under every member, sources in each freshness and numbers of
// every form: the rows and the withheld list are written byte for byte as
// the file has always had them (tests/data/brain/export-entries.txt).
TEST_F(Export, EntryRowsKeepTheirBytes) {
  std::string controls;
  for (char c = 1; c < 0x20; ++c) controls += c;
  const std::string long_value = std::string(19998, 'a') + "\xc3\xa9\xf0\x9f\x98\x80\xe2\x82\xac" + std::string(5, 'z');
  struct Row {
    std::string key;
    std::string value;
    Meta meta;
    float importance = 0.5f;
  };
  const std::vector<Row> rows = {
      {"shop:decision:plain", "keep the ledger untouched", {{std::string(kWriterStamp), "bench"}}},
      {"shop:note:escapes", controls + "\"quoted\" back\\slash \x7f caf\xc3\xa9 \xf0\x9f\x98\x80 </script><!--", {}, 1.0f},
      {"shop:note:broken", "ok\xff\xc3( \xed\xa0\x80 end\xe2\x82", {{"note", "m\xc3\xa9ta \x01 \\ \""}}, 0.1f},
      {"shop:note:long", long_value, {}, 0.0f},
      {"shop:note:long-broken", "\xff" + long_value, {}, 1e-7f},
      {"shop:note:empty", "", {{"a\"b", "\n"}}, 0.3333333f},
      {"shop:task:json", R"({"title":"pay twice","status":"open"})", {{std::string(kWriterStamp), "codex-cli"}}},
      {"shop:note:" + kToken, "plain under a withheld key", {{kToken, kToken}, {"plain", "x"}}},
      {"shop:decision:secret", "postgres://admin:Xk8pQ2zR7wL4mNv9@db.example.com:5432/prod", {{"by", kToken}}},
      {"shop:fact:stale", "the limit is 10", {{"zelvane.sources", R"(["src/a.rs","src/b.rs"])"}}},
      {"shop:fact:fresh", "the limit is 20", {{"zelvane.sources", R"(["src/c.rs"])"}}},
      {"shop:fact:unverified", "the limit is 30", {{"zelvane.sources", R"(["src/)" + kToken + R"(.rs"])"}}},
      {"shop:fact:bad-sources", "the limit is 40", {{"zelvane.sources", "not a list"}}},
  };
  for (const Row& row : rows) {
    PutRequest request(row.value);
    request.meta = row.meta;
    request.importance = row.importance;
    ASSERT_TRUE(store_put(*context.store, "main", row.key, request).ok()) << row.key;
  }
  mark_stale("shop", "shop:fact:stale");
  {
    std::lock_guard lock(context.shared->sidecar->mu);
    context.shared->sidecar->data.fresh["shop"] = {"shop:fact:fresh"};
  }

  std::string written;
  for (const BrainQuery& query : {BrainQuery{{"ns", "shop"}}, BrainQuery{{"ns", "shop"}, {"at", "3"}}}) {
    const std::string text = exported(query).second;
    const std::string open = ",\"entries\":", close = ",\"withheld\":";
    const size_t start = text.rfind(open) + open.size();
    written += text.substr(start, text.rfind(close) - start) + "\n";
    BrainQuery preview = query;
    preview["preview"] = "1";
    written += answer("export", preview)["withheld"].dump() + "\n";
  }
  std::ifstream golden(std::string(ZELVANE_TEST_DATA) + "/brain/export-entries.txt", std::ios::binary);
  ASSERT_TRUE(golden) << "no golden file";
  const std::string want((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, want);
}

// A row of the file shows what the entry view shows of the entry, member for
// member and in its order, but for the TTL, with no history and marked as
// exported.
TEST_F(Export, ARowShowsTheEntryViewsFields) {
  put("shop:decision:db", "postgres", {{std::string(kWriterStamp), "alice"}, {"why", "joins"}});
  put("shop:fact:limit", "10", {{"zelvane.sources", R"(["src/a.rs"])"}});
  mark_stale("shop", "shop:fact:limit");
  const ordered_json rows = exported({{"ns", "shop"}}).first["entries"];
  for (const char* key : {"shop:decision:db", "shop:fact:limit"}) {
    ordered_json view = answer("entry", {{"key", key}});
    view.erase("ttl_commits");
    view["history"] = ordered_json::array();
    view["history_truncated"] = false;
    view["exported"] = true;
    EXPECT_EQ(rows[key].dump(), view.dump()) << key;
  }
}

}  // namespace
}  // namespace zelvane::brain
