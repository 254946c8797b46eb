// What a commit keeps: its operations as records shared with its snapshot,
// the Operation values built from them, and its parents and message.

#include <thread>
#include <vector>

#include "store_fixture.h"
#include "zelvane/transaction.h"

namespace zelvane {
namespace {

using test::value;

TEST(CommitOps, APutSharesTheRecordItsSnapshotHolds) {
  auto s = store_new("main");
  PutRequest r = value("v");
  r.importance = 0.25f;
  r.ttl_commits = 9;
  r.meta["zelvane.by"] = "agent";
  ASSERT_TRUE(store_put(*s, "main", "k", r).ok());
  const CommitRef head = *branch_head_commit(*s, "main");
  ASSERT_EQ(head->ops.size(), 1u);
  EXPECT_EQ(head->ops.kind(0), CommitOps::Kind::Put);
  EXPECT_EQ(head->ops.key(0), "k");
  // The very entry the snapshot holds, not a copy of the put's fields.
  EXPECT_EQ(head->ops.entry(0), snapshot_get(head->snapshot, "k"));
  // Takes the address of the key bytes inside the snapshot. Returning false ends the walk at the
  // first entry, which is k itself, and head keeps the snapshot alive while the pointer is used.
  const char* held = nullptr;
  head->snapshot.walk_from("k", [&](std::string_view key, const EntryRef&) {
    held = key.data();
    return false;
  });
  // Both sides are char pointers, so this compares addresses: equal text in a separate copy would
  // fail.
  EXPECT_EQ(head->ops.key(0).data(), held);
}

TEST(CommitOps, OperationValuesMatchTheRecordsAndAreBuiltOnce) {
  auto s = store_new("main");
  // Gives the delete in the transaction a key to remove.
  ASSERT_TRUE(store_put(*s, "main", "gone", value("x")).ok());
  auto tx = tx_begin(s, "main");
  PutRequest a = value("A");
  a.meta["m"] = "1";
  ASSERT_TRUE(tx_put(*tx, "a", a).ok());
  ASSERT_TRUE(tx_delete(*tx, "gone").ok());
  ASSERT_TRUE(tx_commit(std::move(*tx), "two").ok());
  const CommitRef head = *branch_head_commit(*s, "main");
  const CommitOps& ops = head->ops;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops.kind(1), CommitOps::Kind::Delete);
  // A delete has a kind and a key but no entry, so callers must expect null here.
  EXPECT_EQ(ops.entry(1), nullptr);
  const std::vector<Operation>& built = ops.operations();
  // The same address on a second call shows that the values are kept after the first build.
  // Indexing with [] reads from that same vector.
  EXPECT_EQ(&built, &ops.operations());
  EXPECT_EQ(&ops[0], &built[0]);
  const auto* put = std::get_if<Operation::Put>(&built[0].body);
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->key, "a");
  EXPECT_EQ(*put->value, "A");
  EXPECT_EQ(put->meta, (Meta{{"m", "1"}}));
  EXPECT_TRUE(std::holds_alternative<Operation::Delete>(built[1].body));
  EXPECT_EQ(built[1].key(), "gone");
  // A copy keeps the same records and builds its own values.
  const CommitOps copy = ops;
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy.entry(0), ops.entry(0));
  EXPECT_EQ(copy.key(1), "gone");
  // Hashing the copied operations with the parents and message of the commit must lead back to its
  // id, so nothing that counts for the id was lost in copying.
  EXPECT_EQ(commit_id(head->parents, head->message, copy), head->id);
}

TEST(CommitOps, ReadersBuildingAtOnceShareOneSetOfValues) {
  // The values of a commit are built once, so each store offers a single chance for readers to
  // collide. Fresh rounds repeat that chance.
  for (int round = 0; round < 50; ++round) {
    auto s = store_new("main");
    ASSERT_TRUE(store_put(*s, "main", "k", value("v")).ok());
    const CommitRef head = *branch_head_commit(*s, "main");
    // Sized before the threads start, so each one writes its own element without a lock and no
    // element moves. The results are read only after every join.
    std::vector<const std::vector<Operation>*> seen(4);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < seen.size(); ++i) {
      // i is captured by value because the loop changes it while the threads run.
      readers.emplace_back([&, i] { seen[i] = &head->ops.operations(); });
    }
    for (std::thread& t : readers) t.join();
    for (const auto* built : seen) {
      EXPECT_EQ(built, seen[0]);
      ASSERT_EQ(built->size(), 1u);
      EXPECT_EQ(built->front().key(), "k");
    }
    EXPECT_EQ(head->ops.key(0), "k");
  }
}

TEST(CommitParts, ParentsAndMessageReadAsTheJournalsTypes) {
  const CommitId a{{1}}, b{{2}};
  struct Case {
    std::vector<CommitId> ids;
    std::optional<std::string> message;
  };
  // The cases cover no parent, one and two, and set a missing message against an empty one, which
  // must remain present after conversion.
  const Case cases[] = {
      {{}, std::nullopt}, {{a}, std::string()}, {{a, b}, std::string("merge f into main (theirs)")}};
  for (const Case& c : cases) {
    const CommitParents parents = c.ids;
    const CommitMessage message = c.message;
    EXPECT_EQ(parents, c.ids);
    EXPECT_EQ(std::vector<CommitId>(parents), c.ids);
    // Copying the compact form must keep its contents, as converting it back to the plain type
    // does.
    EXPECT_EQ(CommitParents(parents), c.ids);
    EXPECT_EQ(std::optional<std::string>(message), c.message);
    EXPECT_EQ(std::optional<std::string>(CommitMessage(message)), c.message);
    EXPECT_EQ(message.has_value(), c.message.has_value());
    if (c.message) {
      EXPECT_EQ(message, *c.message);
    }
    // The id must not depend on which of the two forms the parents and message were passed in.
    EXPECT_EQ(commit_id(parents, message, {}), commit_id(c.ids, c.message, {}));
  }
}

}  // namespace
}  // namespace zelvane
