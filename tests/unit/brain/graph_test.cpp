// The Brain's graph: node order and placement, labels, the links read from
// values, agents and briefings, and its JSON form.
#include "brain_fixture.h"

#include "brain/graph.h"

#include <functional>

#include "zelvane/merge.h"

namespace zelvane::brain {
namespace {

// Makes a single column of task nodes with ids `t:task:10`, `t:task:11` and so on. Counting from
// 10 keeps two digits for up to 90 nodes, so the text order of the ids is also their order in the
// vector.
std::vector<BrainNode> column_of(size_t n) {
  std::vector<BrainNode> nodes;
  for (size_t i = 0; i < n; ++i) nodes.push_back(BrainNode{"t:task:" + std::to_string(10 + i), "task", "", {}, 0, {}});
  return nodes;
}

// Works out the expected height without place_nodes: a 64-bit FNV-1a hash, xor before multiply,
// cut to its top 16 bits, so 0 to 65535. The unsigned product wraps on overflow by the language's
// rules, and reading bytes as unsigned char keeps values above 0x7f from being sign-extended into
// the hash.
uint16_t fnv_top(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return static_cast<uint16_t>(h >> 48);
}

// A short column puts its nodes at the middle of equal slices of 65535. With three nodes, 65535
// times 1/6, 3/6 and 5/6 give 10922, 32767 and 54612 once the fraction is dropped; a lone node
// gets 65535 / 2 = 32767.
TEST(PlaceNodes, SpreadsAFewEvenlyAndHashesMany) {
  std::vector<NodePlace> three = place_nodes(column_of(3));
  EXPECT_EQ(three[0].y, 10922);
  EXPECT_EQ(three[1].y, 32767);
  EXPECT_EQ(three[2].y, 54612);
  // Tasks belong to `plan`, which has index 4 in the `columns` list of the graph's JSON.
  EXPECT_EQ(three[0].col, 4);
  EXPECT_EQ(place_nodes(column_of(1))[0].y, 32767);
  // Thirteen is one more than the `few` value of 12 in the JSON. From here a height depends on the
  // node's id alone, so it stays put when neighbours come or go.
  std::vector<BrainNode> many = column_of(13);
  std::vector<NodePlace> hashed = place_nodes(many);
  for (size_t i = 0; i < many.size(); ++i) EXPECT_EQ(hashed[i].y, fnv_top(many[i].id));
  // With no bytes the loop does not run and the start value's top bits remain: 0xcbf2 is 52210.
  EXPECT_EQ(fnv_top(""), 52210);
}

// The label is the first line that is not blank after trimming. Sixty characters stay whole, while
// seventy become sixty plus an ellipsis. U+2028 does not end a line, but U+3000 is trimmed like a
// space, and text with nothing but blanks and line ends gives an empty label.
TEST(ShortLabel, TakesTheFirstTrimmedLineUpToSixtyCharacters) {
  struct Case {
    std::string text;
    std::string label;
  };
  const Case cases[] = {
      {"  one\r\ntwo", "one"},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(70, 'a'), std::string(60, 'a') + "\u2026"},
      {"   ", ""},
      {"\n  second", "second"},
      {" \r\n\t\n  third  \n fourth", "third"},
      {"x\u2028y\nz", "x\u2028y"},
      {"\u3000 wide \u3000\r\nnext", "wide"},
      {"one \r\n", "one"},
      {"", ""},
      {"\n\r\n", ""},
      {std::string(70, 'b') + "\n" + std::string(20000, 'c'), std::string(60, 'b') + "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(short_label(c.text), c.label) << c.text;
}

// A `.` belongs to the token, so `auth-entry.` finds the stored key that ends in a dot, but the
// closing `:` of `payments:` is left off. The lookup key is namespace, kind and token joined; two
// mentions of one key give one result and an unstored name gives none.
TEST(FindKeyRefs, ReadsTokensAfterTheKindAndKeepsOnlyStoredKeys) {
  const std::set<std::string> keys = {"shop:fact:auth-entry", "shop:fact:auth-entry.", "shop:decision:payments"};
  EXPECT_EQ(find_key_refs("see fact:auth-entry and fact:auth-entry", "fact", "shop:", keys),
            std::vector<std::string>{"shop:fact:auth-entry"});
  EXPECT_EQ(find_key_refs("see fact:auth-entry.", "fact", "shop:", keys),
            std::vector<std::string>{"shop:fact:auth-entry."});
  EXPECT_EQ(find_key_refs("about decision:payments: yes", "decision", "shop:", keys),
            std::vector<std::string>{"shop:decision:payments"});
  EXPECT_TRUE(find_key_refs("fact:missing", "fact", "shop:", keys).empty());
}

class Graph : public BrainFixture {};

// Each put is one commit, so the first two have seq 1 and 2, which the request with `at` near the
// end relies on. Links that must appear are mixed with ones that must be dropped, and the full
// node and edge lists check both.
TEST_F(Graph, BuildsNodesEdgesAgentsAndBriefings) {
  put("shop:decision:payments", "Use fact:auth-entry for login", {{"zelvane.by", "alice"}});
  put("shop:fact:auth-entry", "x", {{"zelvane.sources", R"(["src/a.rs"])"}, {"zelvane.by", "bob"}});
  // Sources that do not parse as JSON give no file node, but the note itself still gets one.
  put("shop:note:y", "x", {{"zelvane.sources", "not json"}});
  // Of the three dependencies `ship` alone becomes an edge, running from ship to pay: 3 is not a
  // string, and no task `nope` is stored.
  put("shop:task:pay", R"({"title":"Checkout Page","depends_on":["ship", 3, "nope"]})");
  put("shop:task:ship", R"({"title":"Ship","status":"done"})");
  put("shop:lesson:1", R"({"lesson":"Retry twice","task":"pay"})" , {{"zelvane.by", "bob"}});
  put("shop:lesson:2", "about decision:payments: and more");
  // The first step reaches task pay through its title `Checkout Page`, so the match ignores case;
  // the name `pay` does not occur in the text.
  put("shop:handoff:0007", R"({"next":["Finish the checkout page","ship it"]})");
  put("shop:handoff:000", "{}");
  // A key without a second colon gets no node and is left out of the counts.
  put("shop:misc", "no second colon");
  put("shop:decision:" + std::string(70, 'd'), "x");
  put("other:fact:z", "x");
  {
    // The inner block gives the lock back before answer() builds a graph from the same sidecar on
    // this thread.
    std::lock_guard lock(context.shared->sidecar->mu);
    Briefing briefing;
    briefing.order = 7;
    briefing.seq = 3;
    briefing.branch = "main";
    briefing.to = "newcomer";
    briefing.bytes = 120;
    // `shop:gone:x` is not stored, so just the decision gets an `in` edge to the briefing.
    briefing.keys = {"shop:decision:payments", "shop:gone:x"};
    context.shared->sidecar->data.briefings["shop"].push_back(briefing);
    // push_back took a copy, so the same object can be altered for a second briefing. That one is
    // on another branch and gets no node in main's graph.
    briefing.order = 8;
    briefing.branch = "other";
    context.shared->sidecar->data.briefings["shop"].push_back(briefing);
  }
  // A client connected to another namespace still appears as an agent here.
  connect("watcher", "elsewhere");

  ordered_json graph = answer("graph", {{"ns", "shop"}});
  std::vector<std::string> ids;
  for (const ordered_json& node : graph["nodes"]) ids.push_back(node[0]);
  // Nodes come column by column and by id within a column: `handoff:000` before `handoff:0007`,
  // and the note after the fact, as both share the facts column. A briefing's id is its order
  // padded to twelve digits.
  const std::vector<std::string> want_ids = {
      "agent:alice", "agent:bob", "agent:newcomer", "agent:watcher", "brief:000000000007",
      "shop:decision:" + std::string(70, 'd'), "shop:decision:payments", "shop:handoff:000", "shop:handoff:0007",
      "shop:lesson:1", "shop:lesson:2", "shop:task:pay", "shop:task:ship", "shop:fact:auth-entry", "shop:note:y",
      "file:src/a.rs"};
  EXPECT_EQ(ids, want_ids);
  auto node = [&](std::string_view id) {
    for (const ordered_json& n : graph["nodes"])
      if (n[0] == id) return n;
    return ordered_json();
  };
  auto index = [&](std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  };
  // Watcher and newcomer have agent nodes but wrote nothing, so they are not in this list. Zelvane
  // is the reverse: listed, with no node.
  EXPECT_EQ(graph["agents"], ordered_json::parse(R"(["Zelvane","alice","bob"])"));
  EXPECT_EQ(node("shop:decision:payments")[2], nullptr);
  EXPECT_EQ(node("shop:decision:" + std::string(70, 'd'))[2], std::string(60, 'd') + "\u2026");
  // Leading zeros are stripped from the number, so 0007 gives 7 and 000 leaves nothing after the
  // space.
  EXPECT_EQ(node("shop:handoff:0007")[2], "handoff 7");
  EXPECT_EQ(node("shop:handoff:000")[2], "handoff ");
  EXPECT_EQ(node("shop:task:ship")[6], "done");
  EXPECT_EQ(node("shop:task:pay")[6], "open");
  // A node's kind is an index into the `kinds` list: 6 is `fact`, and 7 is `entry`, under which
  // the note falls.
  EXPECT_EQ(node("shop:fact:auth-entry")[1], 6);
  EXPECT_EQ(node("shop:note:y")[1], 7);
  EXPECT_EQ(node("agent:watcher")[5], 0);
  EXPECT_EQ(node("agent:watcher")[6], "connected");
  // Newcomer is known just from the briefing's `to`, without a connection, hence away.
  EXPECT_EQ(node("agent:newcomer")[6], "away");
  EXPECT_EQ(node("brief:000000000007")[2], "briefing \u00b7 120 B \u00b7 to newcomer");

  // Edges hold positions in the node array, so they are turned back into ids first. A set makes
  // the comparison independent of edge order but would hide a repeated edge, which is why the
  // array's size is compared as well.
  std::set<std::tuple<std::string, std::string, std::string>> edges;
  for (const ordered_json& e : graph["edges"]) edges.emplace(ids[e[0]], ids[e[1]], e[2]);
  const std::set<std::tuple<std::string, std::string, std::string>> want_edges = {
      {"agent:bob", "shop:fact:auth-entry", "wrote"},
      {"agent:bob", "shop:lesson:1", "wrote"},
      {"agent:alice", "shop:decision:payments", "wrote"},
      {"brief:000000000007", "agent:newcomer", "served to"},
      {"shop:decision:payments", "brief:000000000007", "in"},
      {"shop:handoff:0007", "shop:task:pay", "next"},
      {"shop:handoff:0007", "shop:task:ship", "next"},
      {"shop:lesson:1", "shop:task:pay", "for"},
      {"shop:lesson:2", "shop:decision:payments", "about"},
      {"shop:task:ship", "shop:task:pay", "depends on"},
      {"shop:fact:auth-entry", "shop:decision:payments", "cited by"},
      {"file:src/a.rs", "shop:fact:auth-entry", "source of"},
  };
  EXPECT_EQ(edges, want_edges);
  EXPECT_EQ(graph["edges"].size(), want_edges.size());  // the handoff's two "next" to ship are one
  EXPECT_LT(index("agent:bob"), index("file:src/a.rs"));
  EXPECT_EQ(graph["counts"], ordered_json::parse(
      R"({"agent":4,"brief":1,"decision":2,"entry":1,"fact":1,"file":1,"handoff":2,"lesson":2,"task":2})"));

  // Seq 2 is the state after the decision and the first fact. Connections belong to the present,
  // so no agent in a past graph may read as connected.
  ordered_json then = answer("graph", {{"ns", "shop"}, {"at", "2"}});
  EXPECT_EQ(then["at"], 2);
  EXPECT_EQ(then["seq"], 2);
  for (const ordered_json& n : then["nodes"])
    if (n[1] == 0) {
      EXPECT_EQ(n[6], "away");
    }
}

// Even with no nodes the reply carries its columns, kinds and a zero for each kind. Equality of
// ordered_json also depends on key order, so moving a key in the output fails here.
TEST_F(Graph, AnEmptyNamespaceHasNoNodesAndZeroCounts) {
  ordered_json graph = answer("graph", {{"ns", "empty"}});
  EXPECT_EQ(graph, ordered_json::parse(R"({"seq":0,"at":null,"columns":["agents","briefings","decisions · handoffs",
      "lessons","plan","facts","files"],"kinds":["agent","brief","decision","handoff","lesson","task","fact","entry",
      "file"],"agents":[],"few":12,"height":65535,"nodes":[],"edges":[],"counts":{"agent":0,"brief":0,"decision":0,
      "entry":0,"fact":0,"file":0,"handoff":0,"lesson":0,"task":0}})"));
}

}  // namespace
}  // namespace zelvane::brain

namespace zelvane::brain {
namespace {

// A kept graph is the one made afresh, byte for byte, after every kind of
// change (memory, clients, briefings, fact states, claims), at the head and
// as of a past seq; while nothing changes the kept text is given again.
TEST_F(Graph, AKeptGraphIsTheFreshOneAfterEveryKindOfChange) {
  // The copy shares the store and sidecar with `context` and differs by its graph cache, so a
  // difference in the replies comes from keeping.
  BrainContext kept = context;
  kept.graphs = std::make_shared<GraphCache>();
  SidecarState& sidecar = *context.shared->sidecar;
  // The steps build on one another: the merge needs the fork and its put, and the briefing and
  // claim name the task put earlier.
  const std::vector<ChangeStep> steps = {
      {"nothing yet", [] {}},
      {"put", [&] { put("shop:task:1", R"({"title":"One"})", {{"zelvane.by", "alice"}}); }},
      {"fork", [&] { ASSERT_TRUE(store_fork(*context.store, "main", "side").ok()); }},
      {"put on the fork", [&] { put("shop:lesson:1", "see task:1", {}, "side"); }},
      {"merge", [&] { ASSERT_TRUE(store_merge(*context.store, "side", "main", MergePolicy::Fail).ok()); }},
      {"a client connects", [&] { connect("codex", "shop"); }},
      {"a briefing", [&] {
         Briefing briefing;
         briefing.order = 1;
         briefing.seq = 1;
         briefing.branch = "main";
         briefing.to = "bob";
         briefing.keys = {"shop:task:1"};
         std::lock_guard lock(sidecar.mu);
         sidecar.data.briefings["shop"].push_back(std::move(briefing));
       }},
      {"a fact goes stale", [&] { mark_stale("shop", "shop:task:1"); }},
      {"a claim is taken", [&] { claim("shop:task:1", "bob"); }},
      {"the claim is let go", [&] { let_go_of_claims(); }},
  };
  // Hands back the shared pointer instead of a copy of the text, so callers can compare identity
  // as well as content. Any reply that is not kept text gives null.
  const auto kept_text = [&](const BrainQuery& query) -> std::shared_ptr<const std::string> {
    BrainReply reply = brain_dispatch("graph", kept, query);
    const auto* text = std::get_if<BrainJsonText>(&reply);
    return text ? text->text : nullptr;
  };
  for (const ChangeStep& step : steps) {
    step.run();
    for (const BrainQuery& query : {BrainQuery{{"ns", "shop"}}, BrainQuery{{"ns", "shop"}, {"at", "1"}},
                                    BrainQuery{{"ns", "shop"}, {"branch", "side"}}}) {
      // Before the fork step there is no `side`, and before the first put there is no seq 1, so
      // those queries are passed over until they can be answered.
      if (query.count("branch") && !has_branch(*context.store, "side")) continue;
      if (query.count("at") && !store_at(*context.store, "main", 1).ok()) continue;
      auto scope = brain_scope(context, query);
      ASSERT_TRUE(scope.ok());
      auto commit = commit_as_of(*context.store, scope->branch, scope->at);
      ASSERT_TRUE(commit.ok());
      // Builds the expected text by hand from the resolved branch and commit, using the context
      // that was given no graph cache here.
      const std::string fresh =
          brain_graph_json(build_brain_graph(context, *commit, scope->branch, "shop", scope->at, snapshot_table(context)))
              .dump();
      const auto first = kept_text(query);
      const auto again = kept_text(query);
      // Both pointers are checked before they are followed. The later comparison of `again` with
      // `first` is by address, so equal text in a new string would not pass.
      ASSERT_TRUE(first && again) << step.what;
      EXPECT_EQ(*first, fresh) << step.what;
      EXPECT_EQ(again, first) << step.what;  // the kept text itself
    }
  }
}

}  // namespace
}  // namespace zelvane::brain
