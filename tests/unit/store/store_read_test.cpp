// Reads (get, at, list, log, diff), transactions and snapshot walks.

#include <atomic>
#include <chrono>
#include <thread>

#include "branches_internal.h"
#include "store_fixture.h"

namespace zelvane {
namespace {

using test::text_of;
using test::value;

// Calls the store's free functions on small stores and compares the answers with values worked out
// by hand. with_keys turns each key into one commit on main, so the expected seqs and listings
// follow from the keys passed in. Refusals are compared by their exact text. Transactions pass
// from tx_begin through tx_put and tx_delete to tx_commit, which takes them by move, so what a
// test needs from one is read before that.
std::vector<std::string> keys_of(const std::vector<std::pair<std::string, EntryRef>>& pairs) {
  std::vector<std::string> keys;
  for (const auto& [k, e] : pairs) keys.push_back(k);
  return keys;
}

// Stores each key as its own value, in the order given, so n keys leave the head at seq n above
// the genesis commit at seq 0. The puts use EXPECT because gtest's ASSERT macros return without a
// value and cannot stand in a function that returns one.
std::shared_ptr<BranchStore> with_keys(std::initializer_list<const char*> keys) {
  auto s = store_new("main");
  for (const char* k : keys) EXPECT_TRUE(store_put(*s, "main", k, value(k)).ok());
  return s;
}

TEST(Read, GetSeesTheHeadOnly) {
  auto s = with_keys({"a"});
  ASSERT_TRUE(store_fork(*s, "main", "f").ok());
  ASSERT_TRUE(store_put(*s, "main", "b", value("b")).ok());
  EXPECT_EQ(text_of(*store_get(*s, "main", "b")), "b");
  // An absent key is a successful result holding a null entry, while an unknown branch is an
  // error. The fork was taken before b was put, so f does not see it.
  EXPECT_EQ(*store_get(*s, "f", "b"), nullptr);
  // Lookups do not apply the key rules of a put: an empty key and one of 5000 bytes simply count
  // as absent, though store_put refuses both.
  EXPECT_EQ(*store_get(*s, "main", ""), nullptr);
  EXPECT_EQ(*store_get(*s, "main", std::string(5000, 'x')), nullptr);
  EXPECT_EQ(store_get(*s, "g", "a").error().text(), "no such branch: g");
}

TEST(Read, AtWalksFirstParents) {
  auto s = with_keys({"a", "b", "c", "d", "e"});
  auto five = store_at(*s, "main", 5);
  EXPECT_EQ((*five)->id, *branch_head_id(*s, "main"));
  auto zero = store_at(*s, "main", 0);
  EXPECT_EQ((*zero)->message, "genesis");
  auto two = store_at(*s, "main", 2);
  EXPECT_EQ(snapshot_prefix_keys((*two)->snapshot, "", std::nullopt), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(store_at(*s, "main", 6).error().text(), "branch `main` has no commit at seq 6 (head is at seq 5)");

  // A fork's history continues into its source's.
  ASSERT_TRUE(store_fork_at(*s, "main", 3, "f").ok());
  // The fork starts at seq 3, so this put gets seq 4: a seq counts from genesis along first
  // parents, not from the start of the branch.
  ASSERT_TRUE(store_put(*s, "f", "x", value("x")).ok());
  EXPECT_EQ((*branch_head_commit(*s, "f"))->seq, 4u);
  EXPECT_EQ((*store_at(*s, "f", 2))->id, (*two)->id);
}

TEST(Read, ListByPrefix) {
  auto s = with_keys({"b", "ab", "a/b", "a"});
  // Keys come back in byte order whatever the order of the puts: / is 0x2F and b is 0x62, so a/b
  // stands before ab.
  EXPECT_EQ(keys_of(*store_list(*s, "main", "a", std::nullopt)), (std::vector<std::string>{"a", "a/b", "ab"}));
  EXPECT_EQ(keys_of(*store_list(*s, "main", "", std::nullopt)), (std::vector<std::string>{"a", "a/b", "ab", "b"}));
  EXPECT_EQ(keys_of(*store_list(*s, "main", "a", 2)), (std::vector<std::string>{"a", "a/b"}));
  // A limit of 0 means no entries, while std::nullopt means no limit.
  EXPECT_TRUE(store_list(*s, "main", "a", 0)->empty());
  EXPECT_TRUE(store_list(*s, "main", "c", std::nullopt)->empty());
}

TEST(Read, LogFollowsFirstParents) {
  auto s = store_new("main");
  auto genesis_only = *store_log(*s, "main", std::nullopt);
  ASSERT_EQ(genesis_only.size(), 1u);
  EXPECT_EQ(genesis_only[0].message, "genesis");
  EXPECT_EQ(genesis_only[0].seq, 0u);
  EXPECT_TRUE(genesis_only[0].parents.empty());
  EXPECT_TRUE(store_log(*s, "main", 0)->empty());

  ASSERT_TRUE(store_put(*s, "main", "a", value("1")).ok());
  ASSERT_TRUE(store_put(*s, "main", "b", value("2")).ok());
  auto log = *store_log(*s, "main", 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, "put b");
  EXPECT_EQ(log[0].seq, 2u);
  EXPECT_EQ(log[0].op_count, 1u);
  EXPECT_EQ(log[1].message, "put a");
  EXPECT_EQ(log[0].parents, std::vector<CommitId>{log[1].id});
}

TEST(Read, Diff) {
  auto s = with_keys({"keep", "gone", "change"});
  ASSERT_TRUE(store_fork(*s, "main", "f").ok());
  EXPECT_TRUE(store_diff(*s, "main", "main")->empty());
  ASSERT_TRUE(store_delete(*s, "f", "gone").ok());
  ASSERT_TRUE(store_put(*s, "f", "change", value("other")).ok());
  ASSERT_TRUE(store_put(*s, "f", "new", value("n")).ok());
  PutRequest stamped = value("keep");
  stamped.meta["zelvane.by"] = "someone";
  ASSERT_TRUE(store_put(*s, "f", "keep", stamped).ok());  // differs only in the writer stamp

  // Kinds are read going from the first argument to the second: new exists only on f and so is
  // added. keep was written again, but its value is the same and the stamp does not count, so
  // three changes remain, in key order.
  auto changes = *store_diff(*s, "main", "f");
  std::vector<std::pair<std::string, std::string>> got;
  for (const DiffChange& c : changes) got.emplace_back(c.key, diff_kind_word(c.kind));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"change", "modified"}, {"gone", "removed"}, {"new", "added"}}));

  // Commit ids in either case; a branch named like an id wins.
  std::string hex = commit_id_hex(*branch_head_id(*s, "f"));
  std::string upper = hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(store_diff(*s, "main", upper)->size(), 3u);
  std::string genesis_hex = commit_id_hex(store_log(*s, "main", std::nullopt)->back().id);
  // The new branch bears the id of f's head as its name but starts at main's head. Taken as a
  // branch, the name gives an empty diff against main; taken as a commit id it would give the
  // three changes above.
  ASSERT_TRUE(fork_branch(*s, hex, *branch_head_id(*s, "main")).ok());
  EXPECT_TRUE(store_diff(*s, "main", hex)->empty());
  EXPECT_EQ(store_diff(*s, "main", genesis_hex)->size(), 3u);

  EXPECT_EQ(store_diff(*s, "main", "nope").error().text(), "no such branch: nope");
  EXPECT_EQ(store_diff(*s, "nope", "main").error().text(), "no such branch: nope");
  EXPECT_EQ(store_diff(*s, "main", std::string(64, 'e')).error().text(),
            "no such commit: " + std::string(64, 'e'));
}

TEST(Transactions, StageReadAndCommit) {
  auto s = with_keys({"old"});
  auto tx = tx_begin(s, "main");
  ASSERT_TRUE(tx.ok());
  const uint64_t base_seq = tx->base_seq();
  ASSERT_TRUE(tx_put(*tx, "b", value("B")).ok());
  ASSERT_TRUE(tx_put(*tx, "a", value("A")).ok());
  ASSERT_TRUE(tx_put(*tx, "gone", value("x")).ok());
  ASSERT_TRUE(tx_delete(*tx, "gone").ok());  // a put then a delete of a new key: nothing
  ASSERT_TRUE(tx_delete(*tx, "missing").ok());
  ASSERT_TRUE(tx_put(*tx, "old", value("new")).ok());

  EntryRef staged = tx_get(*tx, "a");
  EXPECT_EQ(text_of(staged), "A");
  // Staged entries already carry the seq that the commit will get, one above the base.
  EXPECT_EQ(staged->last_access_seq, base_seq + 1);
  EXPECT_EQ(tx_get(*tx, "old")->created_seq, 1u);
  EXPECT_EQ(tx_get(*tx, "gone"), nullptr);
  EXPECT_EQ(*store_get(*s, "main", "a"), nullptr);  // nothing visible before the commit

  auto id = tx_commit(std::move(*tx), "several");
  ASSERT_TRUE(id.ok());
  auto c = *commit_by_id(*s, *id);
  EXPECT_EQ(c->message, "several");
  std::vector<std::string> op_keys;
  for (const Operation& op : c->ops) op_keys.push_back(op.key());
  // Ops are in key order, not in staging order, which was b before a. gone and missing leave no
  // op, as neither changes anything against the base.
  EXPECT_EQ(op_keys, (std::vector<std::string>{"a", "b", "old"}));
  EXPECT_EQ(text_of(*store_get(*s, "main", "old")), "new");
}

// Keys past the short-string buffer are kept in the transaction's own
// memory; staging one again replaces what was staged.
TEST(Transactions, LongKeysStagedAgainKeepTheLatestStaging) {
  auto s = store_new("main");
  auto tx = tx_begin(s, "main");
  ASSERT_TRUE(tx.ok());
  const std::string a(40, 'a'), b(300, 'b');
  ASSERT_TRUE(tx_put(*tx, b, value("first")).ok());
  ASSERT_TRUE(tx_put(*tx, a, value("one")).ok());
  ASSERT_TRUE(tx_delete(*tx, a).ok());
  ASSERT_TRUE(tx_put(*tx, b, value("second")).ok());
  EXPECT_EQ(tx_get(*tx, a), nullptr);
  EXPECT_EQ(text_of(tx_get(*tx, b)), "second");
  auto id = tx_commit(std::move(*tx), "long");
  ASSERT_TRUE(id.ok());
  auto c = *commit_by_id(*s, *id);
  // Four stagings come down to one op: a was new and then deleted, so it drops out, and b counts
  // once, with its second value.
  ASSERT_EQ(c->ops.size(), 1u);
  EXPECT_EQ(c->ops[0].key(), b);
  EXPECT_EQ(text_of(*store_get(*s, "main", b)), "second");
}

TEST(Transactions, NothingToCommit) {
  auto s = with_keys({"a"});
  const CommitId head = *branch_head_id(*s, "main");
  auto empty = tx_begin(s, "main");
  EXPECT_EQ(*tx_commit(std::move(*empty), "x"), head);
  auto absent = tx_begin(s, "main");
  ASSERT_TRUE(tx_delete(*absent, "zzz").ok());
  EXPECT_EQ(*tx_commit(std::move(*absent), std::nullopt), head);
  EXPECT_EQ(store_log(*s, "main", std::nullopt)->size(), 2u);
  EXPECT_EQ(tx_begin(s, "nope").error().text(), "no such branch: nope");
}

TEST(Transactions, SecondOnTheSameHeadFails) {
  auto s = store_new("main");
  const CommitId base = *branch_head_id(*s, "main");
  auto one = tx_begin(s, "main");
  auto two = tx_begin(s, "main");
  ASSERT_TRUE(tx_put(*one, "k", value("1")).ok());
  ASSERT_TRUE(tx_put(*two, "k", value("2")).ok());
  // Both transactions started from the same head. This commit moves it, so the second one finds a
  // head that is not its base and is refused as a whole, without merging or overwriting k.
  auto won = tx_commit(std::move(*one), "one");
  ASSERT_TRUE(won.ok());
  auto lost = tx_commit(std::move(*two), "two");
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().text(), "branch `main` moved from " + commit_id_hex(base) + " to " +
                                     commit_id_hex(*won) + " while the transaction was open");
  EXPECT_EQ(text_of(*store_get(*s, "main", "k")), "1");
}

TEST(Transactions, AnExclusiveOneHoldsOffSingleKeyWritesUntilItEnds) {
  auto s = store_new("main");
  EXPECT_EQ(tx_begin(s, "nope", TxMode::Exclusive).error().text(), "no such branch: nope");
  auto tx = tx_begin(s, "main", TxMode::Exclusive);
  ASSERT_TRUE(tx.ok());
  std::atomic<bool> written{false};
  std::thread writer([&] {
    EXPECT_TRUE(store_put(*s, "main", "other", value("o")).ok());
    written = true;
  });
  // The pause gives the writer time to reach the store. A slow writer cannot make the next check
  // fail, since written also stays false when the put has not begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written.load());
  ASSERT_TRUE(tx_put(*tx, "k", value("v")).ok());
  // The commit has to come before the join: the writer waits for the transaction to end, so
  // joining first would wait forever.
  ASSERT_TRUE(tx_commit(std::move(*tx), "tx").ok());  // the head did not move under it
  writer.join();
  EXPECT_EQ(text_of(*store_get(*s, "main", "other")), "o");
  // A dropped exclusive transaction lets the writers go as well.
  { auto dropped = tx_begin(s, "main", TxMode::Exclusive); }
  EXPECT_TRUE(store_put(*s, "main", "after", value("a")).ok());
}

TEST(Transactions, DroppedStillFixesTheDimension) {
  auto s = store_new("main");
  {
    auto tx = tx_begin(s, "main");
    // Staging alone fixes the dimension at 3. The transaction is destroyed uncommitted at the end
    // of this scope, yet the put with 2 dimensions below is refused.
    ASSERT_TRUE(tx_put(*tx, "k", put_with_embedding(value("v"), {1, 2, 3})).ok());
  }
  EXPECT_EQ(store_put(*s, "main", "k", put_with_embedding(value("v"), {1, 2})).error().text(),
            "embedding has 2 dimensions, this database uses 3");
}

TEST(Transactions, InvalidMessageIsRefused) {
  auto s = store_new("main");
  auto tx = tx_begin(s, "main");
  ASSERT_TRUE(tx_put(*tx, "k", value("v")).ok());
  EXPECT_EQ(tx_commit(std::move(*tx), std::string("bad \xC3")).error().text(), "message is not valid UTF-8");
  EXPECT_EQ(store_log(*s, "main", std::nullopt)->size(), 1u);
}

TEST(Snapshots, Walks) {
  auto s = with_keys({"a1", "a2", "a3", "b"});
  const Snapshot snap = (*branch_head_commit(*s, "main"))->snapshot;
  EXPECT_EQ(snapshot_prefix_keys(snap, "a", 2), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(keys_of(take_prefix_entries(snap, "a", 2)), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_TRUE(take_prefix_entries(snap, "a", 0).empty());
  EXPECT_EQ(collect_keys(snap), (std::vector<std::string>{"a1", "a2", "a3", "b"}));
  auto t = with_keys({"a", "ab", "b"});
  EXPECT_EQ(keys_of(collect_prefix_entries((*branch_head_commit(*t, "main"))->snapshot, "a")),
            (std::vector<std::string>{"a", "ab"}));
  // Keys order as unsigned bytes.
  auto u = with_keys({"\xC3\xA9", "z", "a"});
  // é begins with 0xC3, above z at 0x7A. Compared as signed chars it would be negative and sort
  // before a.
  EXPECT_EQ(collect_keys((*branch_head_commit(*u, "main"))->snapshot),
            (std::vector<std::string>{"a", "z", "\xC3\xA9"}));
}

}  // namespace
}  // namespace zelvane
