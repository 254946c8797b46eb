// Merge: the three-way outcomes under every policy as one table, the
// fast-forward and up-to-date cases, the merge commit's shape, the policy
// words, and the merged snapshot against a key-by-key merge.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <functional>

#include "branch_store.h"
#include "engine_fixture.h"
#include "zelvane/merge.h"

namespace zelvane {
namespace {

using namespace engine_test;

// Each scenario writes the base on main, forks f, then changes f (the
// source) and main (the target).
struct Scenario {
  const char* name;
  std::function<void(BranchStore&)> base, source, target;
  // Per policy fail, ours, theirs: the error text, or kind/changed/conflicts.
  struct Outcome {
    std::string error;
    MergeKind kind = MergeKind::UpToDate;
    std::vector<std::string> changed, conflicts;
  } outcomes[3];
};

TEST(Merge, ThreeWayOutcomesUnderEachPolicy) {
  const Scenario scenarios[] = {
      {"both sides set k differently",
       [](BranchStore& s) { put(s, "main", "k", "0"); },
       [](BranchStore& s) { put(s, "f", "k", "source"); },
       [](BranchStore& s) { put(s, "main", "k", "target"); },
       {{"merge has 1 conflicting key(s): k"},
        {"", MergeKind::UpToDate, {}, {"k"}},
        {"", MergeKind::Merged, {"k"}, {"k"}}}},
      {"each side its own key",
       [](BranchStore&) {},
       [](BranchStore& s) { put(s, "f", "a", "1"); },
       [](BranchStore& s) { put(s, "main", "b", "1"); },
       {{"", MergeKind::Merged, {"a"}, {}},
        {"", MergeKind::Merged, {"a"}, {}},
        {"", MergeKind::Merged, {"a"}, {}}}},
      {"source deleted what the target changed",
       [](BranchStore& s) { put(s, "main", "k", "0"); },
       [](BranchStore& s) { del(s, "f", "k"); },
       [](BranchStore& s) { put(s, "main", "k", "1"); },
       {{"merge has 1 conflicting key(s): k"},
        {"", MergeKind::UpToDate, {}, {"k"}},
        {"", MergeKind::Merged, {"k"}, {"k"}}}},
      {"both deleted k",
       [](BranchStore& s) { put(s, "main", "k", "0"); },
       [](BranchStore& s) { del(s, "f", "k"); },
       [](BranchStore& s) { del(s, "main", "k"); },
       {{"", MergeKind::UpToDate, {}, {}}, {"", MergeKind::UpToDate, {}, {}}, {"", MergeKind::UpToDate, {}, {}}}},
      {"same entry apart from the writer stamp",
       [](BranchStore&) {},
       [](BranchStore& s) { put(s, "f", "k", "v", {{"zelvane.by", "agent-a"}}); },
       [](BranchStore& s) { put(s, "main", "k", "v", {{"zelvane.by", "agent-b"}}); },
       {{"", MergeKind::UpToDate, {}, {}}, {"", MergeKind::UpToDate, {}, {}}, {"", MergeKind::UpToDate, {}, {}}}},
      {"conflicts come in key order",
       [](BranchStore&) {},
       [](BranchStore& s) {
         put(s, "f", "b", "source");
         put(s, "f", "a", "source");
         put(s, "f", "c", "only source");
       },
       [](BranchStore& s) {
         put(s, "main", "b", "target");
         put(s, "main", "a", "target");
       },
       {{"merge has 2 conflicting key(s): a, b"},
        {"", MergeKind::Merged, {"c"}, {"a", "b"}},
        {"", MergeKind::Merged, {"a", "b", "c"}, {"a", "b"}}}},
      {"target changed, source did not",
       [](BranchStore& s) { put(s, "main", "k", "0"); },
       [](BranchStore& s) { put(s, "f", "other", "1"); del(s, "f", "other"); },
       [](BranchStore& s) { put(s, "main", "k", "1"); },
       {{"", MergeKind::UpToDate, {}, {}}, {"", MergeKind::UpToDate, {}, {}}, {"", MergeKind::UpToDate, {}, {}}}},
  };
  const MergePolicy policies[] = {MergePolicy::Fail, MergePolicy::Ours, MergePolicy::Theirs};
  for (const Scenario& sc : scenarios) {
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(std::string(sc.name) + " under " + merge_policy_word(policies[p]));
      auto store = store_new("main");
      sc.base(*store);
      ASSERT_TRUE(store_fork(*store, "main", "f").ok());
      sc.source(*store);
      sc.target(*store);
      const CommitId target_before = *branch_head_id(*store, "main");
      const CommitId source_head = *branch_head_id(*store, "f");
      const auto& want = sc.outcomes[p];
      auto merged = store_merge(*store, "f", "main", policies[p]);
      if (!want.error.empty()) {
        ASSERT_FALSE(merged.ok());
        EXPECT_EQ(merged.error().text(), want.error);
        EXPECT_EQ(*branch_head_id(*store, "main"), target_before);
        continue;
      }
      ASSERT_TRUE(merged.ok()) << merged.error().text();
      EXPECT_EQ(merged->kind, want.kind);
      EXPECT_EQ(merged->changed, want.changed);
      EXPECT_EQ(merged->conflicts, want.conflicts);
      EXPECT_EQ(merged->head, *branch_head_id(*store, "main"));
      if (want.kind == MergeKind::UpToDate) {
        EXPECT_EQ(merged->head, target_before);
      }
      if (want.kind != MergeKind::Merged) continue;
      // The merge commit: parents target then source, one seq above the
      // target, the policy in its message, and the merged state.
      auto commit = *commit_by_id(*store, merged->head);
      EXPECT_EQ(commit->parents, (std::vector<CommitId>{target_before, source_head}));
      EXPECT_EQ(commit->seq, (*commit_by_id(*store, target_before))->seq + 1);
      EXPECT_EQ(commit->message, std::string("merge f into main (") + merge_policy_word(policies[p]) + ")");
      for (const std::string& key : want.changed) EXPECT_EQ(value_of(*store, "main", key), value_of(*store, "f", key));
    }
  }
}

TEST(Merge, IntoItselfAndFromAnUnmovedForkIsUpToDate) {
  auto store = store_new("main");
  put(*store, "main", "a", "1");
  auto self = store_merge(*store, "main", "main", MergePolicy::Fail);
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self->kind, MergeKind::UpToDate);
  EXPECT_TRUE(self->changed.empty());
  ASSERT_TRUE(store_fork(*store, "main", "f").ok());
  put(*store, "main", "b", "2");
  auto back = store_merge(*store, "f", "main", MergePolicy::Fail);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->kind, MergeKind::UpToDate);
  EXPECT_EQ(back->base, *branch_head_id(*store, "f"));
}

// The base is the nearest commit both heads reach, also past earlier merges
// and after histories longer than the search's first table of ids: each side
// writes `n` commits between merges, and the second merge's base is the
// commit the first merge took from the source; merged back the other way,
// the source's head is the base, and the merge a fast-forward.
TEST(Merge, BaseIsTheNearestCommonCommitPastEarlierMerges) {
  for (int n : {1, 40, 300}) {
    SCOPED_TRACE(n);
    auto store = store_new("main");
    put(*store, "main", "base", "0");
    ASSERT_TRUE(store_fork(*store, "main", "f").ok());
    const CommitId fork = *branch_head_id(*store, "main");
    auto write = [&](const char* branch, const char* prefix) {
      for (int i = 0; i < n; ++i) put(*store, branch, prefix + std::to_string(i), std::to_string(i));
    };
    auto merge = [&](const char* source, const char* target, MergeKind kind, const CommitId& base) {
      auto merged = store_merge(*store, source, target, MergePolicy::Fail);
      ASSERT_TRUE(merged.ok());
      EXPECT_EQ(merged->kind, kind);
      EXPECT_EQ(merged->base, base);
    };
    write("main", "m");
    write("f", "f");
    merge("f", "main", MergeKind::Merged, fork);
    const CommitId taken = *branch_head_id(*store, "f");
    write("main", "n");
    write("f", "g");
    merge("f", "main", MergeKind::Merged, taken);
    merge("main", "f", MergeKind::FastForward, *branch_head_id(*store, "f"));
  }
}

TEST(Merge, FastForwardMovesTheHeadWithOneRecord) {
  auto store = store_new("main");
  put(*store, "main", "base", "0");
  ASSERT_TRUE(store_fork(*store, "main", "f").ok());
  put(*store, "f", "a", "1");
  auto sink = std::make_shared<RecordingSink>();
  set_journal_sink(*store, sink);
  auto merged = store_merge(*store, "f", "main", MergePolicy::Fail);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->kind, MergeKind::FastForward);
  EXPECT_EQ(merged->changed, std::vector<std::string>{"a"});
  EXPECT_EQ(merged->head, *branch_head_id(*store, "f"));
  EXPECT_EQ(*branch_head_id(*store, "main"), merged->head);
  auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  const auto* moved = std::get_if<JournalRecord::HeadMoved>(&records[0].body);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->branch, "main");
  EXPECT_EQ(moved->head, merged->head);
}

TEST(Merge, RefusedRecordsAndMissingBranchesChangeNothing) {
  auto store = store_new("main");
  ASSERT_TRUE(store_fork(*store, "main", "f").ok());
  put(*store, "f", "a", "1");
  put(*store, "main", "b", "1");
  EXPECT_EQ(store_merge(*store, "nope", "main", MergePolicy::Fail).error().text(), "no such branch: nope");
  EXPECT_EQ(store_merge(*store, "f", "nope", MergePolicy::Fail).error().text(), "no such branch: nope");
  const CommitId before = *branch_head_id(*store, "main");
  set_journal_sink(*store, std::make_shared<RecordingSink>("disk full"));
  EXPECT_EQ(store_merge(*store, "f", "main", MergePolicy::Theirs).error().text(), "disk full");
  EXPECT_EQ(*branch_head_id(*store, "main"), before);
}

TEST(Merge, PolicyWords) {
  struct Case {
    const char* word;
    std::optional<MergePolicy> policy;
  } cases[] = {{"fail", MergePolicy::Fail}, {"Ours", MergePolicy::Ours}, {"THEIRS", MergePolicy::Theirs},
               {"theirs ", std::nullopt},   {"", std::nullopt},         {"mine", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_merge_policy(c.word), c.policy) << c.word;
  EXPECT_STREQ(merge_kind_word(MergeKind::FastForward), "fast-forward");
  EXPECT_STREQ(merge_kind_word(MergeKind::UpToDate), "up-to-date");
  EXPECT_STREQ(merge_kind_word(MergeKind::Merged), "merged");
}

// merge_snapshots against the per-key table applied to every key of the three
// snapshots, over random snapshots that share some entries and not others.
RC_GTEST_PROP(Merge, SnapshotsMergeAsThePerKeyTableSays, ()) {
  // Each key gets, per side, an entry index: 0 absent, 1 the base's own
  // entry object, 2+ a fresh entry with value (index % 3) ("2" and "5"
  // compare equal but are different objects).
  const int keys = *rc::gen::inRange(1, 12);
  const auto policy = static_cast<MergePolicy>(*rc::gen::inRange(0, 3));
  Snapshot base, target, source;
  for (int k = 0; k < keys; ++k) {
    const std::string key = "k" + std::to_string(k);
    const bool in_base = *rc::gen::arbitrary<bool>();
    auto base_entry = std::make_shared<const Entry>(Entry{std::make_shared<const std::string>("b"), nullptr, 0.5f, {}, {}, 0, 0});
    if (in_base) base = base.insert(key, base_entry);
    auto side = [&](Snapshot& snap) {
      int pick = *rc::gen::inRange(0, 6);
      if (pick == 1 && in_base) snap = snap.insert(key, base_entry);
      if (pick >= 2)
        snap = snap.insert(key, std::make_shared<const Entry>(Entry{
                                    std::make_shared<const std::string>(std::to_string(pick % 3)), nullptr, 0.5f, {}, {}, 0, 0}));
    };
    side(target);
    side(source);
  }
  auto same = [](const EntryRef* a, const EntryRef* b) { return (!a && !b) || (a && b && entries_equal(**a, **b)); };
  std::vector<std::string> want_ops, want_conflicts;
  for (int k = 0; k < keys; ++k) {
    const std::string key = "k" + std::to_string(k);
    const EntryRef *b = base.find(key), *t = target.find(key), *s = source.find(key);
    std::optional<std::string> op;  // "put <value>" or "delete"
    auto take = [&] { op = s ? "put " + *(*s)->value : std::string("delete"); };
    if (same(b, t) && !same(b, s)) take();
    if (!same(b, t) && !same(b, s) && !same(t, s)) {
      want_conflicts.push_back(key);
      if (policy == MergePolicy::Theirs) take();
    }
    if (op) want_ops.push_back(key + " " + *op);
  }
  std::sort(want_ops.begin(), want_ops.end());
  std::sort(want_conflicts.begin(), want_conflicts.end());
  MergedSnapshots got = merge_snapshots(base, target, source, policy, 7);
  std::vector<std::string> got_ops;
  for (const Operation& op : got.ops) {
    const auto* put = std::get_if<Operation::Put>(&op.body);
    got_ops.push_back(op.key() + " " + (put ? "put " + *put->value : std::string("delete")));
  }
  RC_ASSERT(got_ops == want_ops);
  RC_ASSERT(got.conflicts == want_conflicts);
  // The merged snapshot, built in place during the walk, is the target with
  // the ops applied as a commit at that seq, entry for entry.
  const Snapshot applied = apply_ops(target, got.ops, 7);
  RC_ASSERT(got.snapshot.valid());
  RC_ASSERT(got.snapshot.size() == applied.size());
  applied.for_each([&](std::string_view key, const EntryRef& want) {
    const EntryRef* have = got.snapshot.find(key);
    RC_ASSERT(have != nullptr);
    RC_ASSERT(entries_equal(**have, *want));
    RC_ASSERT((*have)->meta == want->meta);
    RC_ASSERT((*have)->created_seq == want->created_seq);
    RC_ASSERT((*have)->last_access_seq == want->last_access_seq);
  });
}

// The three-way merge as a key-by-key walk: diff3's keys, each change the
// source makes put onto a copy of the target with put_into, as a commit
// writes it. The merge that builds from the target's nodes must give the
// same ops, conflicts and snapshot.
MergedSnapshots merge_key_by_key(const Snapshot& base, const Snapshot& target, const Snapshot& source,
                                 MergePolicy policy, uint64_t seq) {
  auto same = [](const EntryRef* a, const EntryRef* b) {
    return (!a && !b) || (a && b && (*a == *b || entries_equal(**a, **b)));
  };
  MergedSnapshots out;
  out.snapshot = target;
  Snapshot::diff3(base, target, source, [&](std::string_view key, const EntryRef* b, const EntryRef* t,
                                            const EntryRef* s) {
    if (same(b, s)) return;
    if (!same(b, t)) {
      if (same(t, s)) return;
      out.conflicts.emplace_back(key);
      if (policy != MergePolicy::Theirs) return;
    }
    if (!s) {
      out.ops.push_back(Operation{Operation::Delete{std::string(key)}});
      out.snapshot = out.snapshot.erase(key);
      return;
    }
    Operation::Put put{std::string(key), (*s)->value, (*s)->embedding, (*s)->importance, (*s)->ttl_commits, (*s)->meta};
    put_into(out.snapshot, put, out.snapshot.find(key), seq);
    out.ops.push_back(Operation{std::move(put)});
  });
  return out;
}

std::string embedding_text(const Embedding& e) {
  std::string text;
  if (e)
    for (float f : *e) text += std::to_string(f) + ",";
  return text;
}

// Every field of every op, entry and embedded entry, one line each.
std::vector<std::string> lines_of(const MergedSnapshots& merged) {
  std::vector<std::string> lines;
  for (const Operation& op : merged.ops) {
    const auto* put = std::get_if<Operation::Put>(&op.body);
    lines.push_back("op " + op.key() +
                    (put ? " put " + *put->value + " " + embedding_text(put->embedding) + " " +
                               std::to_string(put->importance) + " " + testing::PrintToString(put->meta)
                         : std::string(" delete")));
  }
  for (const std::string& key : merged.conflicts) lines.push_back("conflict " + key);
  merged.snapshot.for_each([&](std::string_view key, const EntryRef& e) {
    lines.push_back("entry " + std::string(key) + " " + *e->value + " " + embedding_text(e->embedding) + " " +
                    std::to_string(e->importance) + " " + testing::PrintToString(e->meta) + " " +
                    std::to_string(e->created_seq) + " " + std::to_string(e->last_access_seq));
  });
  merged.snapshot.embedded().for_each([&](std::string_view key, const EmbeddedEntry& e) {
    const EntryRef* in_all = merged.snapshot.find(key);
    lines.push_back("embedded " + std::string(key) + (in_all && *in_all == e.entry ? " shared" : " apart") +
                    (e.row.data() == e.entry->embedding->data() ? " row" : " other row"));
  });
  return lines;
}

// Random stores: a base written through put_into, two sides grown from it by
// puts mostly over the base's keys (so the three share their tree's shape
// where only values changed), new keys, deletes and the base's own entry put
// back; values repeat, so equal entries that are different objects occur; some
// entries carry an embedding, and puts add, change and drop them.
RC_GTEST_PROP(Merge, SnapshotsMergeAsTheKeyByKeyWalkDoes, ()) {
  const auto policy = static_cast<MergePolicy>(*rc::gen::inRange(0, 3));
  auto write = [](Snapshot& snap, const std::string& key, int value, int embedding, uint64_t seq) {
    Operation::Put put;
    put.key = key;
    put.value = std::make_shared<const std::string>(std::to_string(value));
    if (embedding > 0) {
      const float row[] = {static_cast<float>(embedding), 1.0f};
      put.embedding = Embedding(row);
    }
    put_into(snap, put, snap.find(key), seq);
  };
  Snapshot base;
  std::vector<std::string> base_keys;
  const int base_size = *rc::gen::inRange(0, 300);
  uint64_t seq = 1;
  for (int k = 0; k < base_size; ++k) {
    const std::string key = "k" + std::to_string(*rc::gen::inRange(0, 1000));
    if (!base.find(key)) base_keys.push_back(key);
    write(base, key, *rc::gen::inRange(0, 4), *rc::gen::inRange(-2, 3), seq++);
  }
  auto grow = [&](Snapshot& side) {
    const int changes = *rc::gen::inRange(0, 40);
    for (int i = 0; i < changes; ++i) {
      const bool old_key = !base_keys.empty() && *rc::gen::inRange(0, 5) > 0;
      const std::string key = old_key ? *rc::gen::elementOf(base_keys) : "k" + std::to_string(*rc::gen::inRange(0, 1000));
      switch (*rc::gen::inRange(0, 6)) {
        case 0:
          side = side.erase(key);
          break;
        case 1:
          if (const EntryRef* e = base.find(key)) side = side.insert(key, *e);
          break;
        default:
          write(side, key, *rc::gen::inRange(0, 4), *rc::gen::inRange(-2, 3), seq++);
      }
    }
  };
  Snapshot target = base, source = base;
  grow(target);
  grow(source);
  const MergedSnapshots got = merge_snapshots(base, target, source, policy, seq);
  RC_ASSERT(got.snapshot.valid());
  RC_ASSERT(got.snapshot.embedded().valid());
  RC_ASSERT(lines_of(got) == lines_of(merge_key_by_key(base, target, source, policy, seq)));
}

}  // namespace
}  // namespace zelvane
