// Journal replay: each record kind, its refusals, the embedding dimension
// after a restart, and the property that replaying what a live store emitted
// rebuilds the same branches, commits and entries.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "engine_fixture.h"
#include "zelvane/journal_codec.h"
#include "zelvane/merge.h"
#include "zelvane/replay.h"
#include "zelvane/search.h"
#include "zelvane/transaction.h"

namespace zelvane {
namespace {

using namespace engine_test;

// The head of a throwaway store. Tests use this id as a parent in other stores, so it relies on
// stores made with the same default branch starting from the same first commit id.
CommitId genesis_id() { return *branch_head_id(*store_new("main"), "main"); }

// Builds a commit record with one parent and a single put of "v". The caller picks parent and seq,
// and nothing here checks that they fit together. An empty embedding leaves put.embedding unset,
// which makes a plain entry and not one with a vector of length 0.
JournalRecord put_record(std::string branch, CommitId parent, uint64_t seq, std::string key,
                         std::vector<float> embedding = {}) {
  Operation::Put put;
  put.key = std::move(key);
  put.value = std::make_shared<const std::string>("v");
  if (!embedding.empty()) put.embedding = std::make_shared<const std::vector<float>>(std::move(embedding));
  return JournalRecord{JournalRecord::Commit{std::move(branch), {parent}, seq, "put", {Operation{std::move(put)}}}};
}

TEST(Replay, EachRecordKind) {
  auto store = store_new("main");
  const CommitId genesis = genesis_id();
  // A commit on a missing branch creates it at the commit.
  auto commit = put_record("side", genesis, 1, "k");
  ASSERT_TRUE(replay_record(*store, commit).ok());
  const CommitId side_head = *branch_head_id(*store, "side");
  EXPECT_EQ(value_of(*store, "side", "k"), "v");
  EXPECT_EQ((*commit_by_id(*store, side_head))->seq, 1u);
  // A repeated creation is harmless.
  JournalRecord created{JournalRecord::BranchCreated{"f", side_head}};
  ASSERT_TRUE(replay_record(*store, created).ok());
  ASSERT_TRUE(replay_record(*store, created).ok());
  EXPECT_EQ(store_branches(*store).size(), 3u);
  // A head move needs no ancestry.
  ASSERT_TRUE(replay_record(*store, JournalRecord{JournalRecord::HeadMoved{"main", side_head}}).ok());
  EXPECT_EQ(*branch_head_id(*store, "main"), side_head);
  // A discard of a missing branch does nothing; of an existing one, discards.
  ASSERT_TRUE(replay_record(*store, JournalRecord{JournalRecord::BranchDiscarded{"gone"}}).ok());
  ASSERT_TRUE(replay_record(*store, JournalRecord{JournalRecord::BranchDiscarded{"f"}}).ok());
  EXPECT_FALSE(has_branch(*store, "f"));
  EXPECT_EQ(recent_discards(*store).size(), 1u);
}

// Replay takes the seq from the record, even one that leaps from the first commit to UINT64_MAX,
// so the test reaches the end of the range without making the commits between. One more commit
// would wrap seq to 0; the put must be refused and leave head and log as they were.
TEST(Replay, NoCommitFollowsTheLastSeq) {
  auto store = store_new("main");
  ASSERT_TRUE(replay_record(*store, put_record("main", genesis_id(), UINT64_MAX, "k")).ok());
  const CommitId head = *branch_head_id(*store, "main");
  auto put = store_put(*store, "main", "k2", PutRequest(std::string("x")));
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().kind(), StoreErrorKind::SeqExhausted);
  EXPECT_EQ(put.error().text(),
            "branch `main` has reached the last commit sequence number; no further commit can be made on it");
  EXPECT_EQ(*branch_head_id(*store, "main"), head);
  EXPECT_EQ(store_log(*store, "main", std::nullopt)->size(), 2u);
}

TEST(Replay, Refusals) {
  const CommitId genesis = genesis_id();
  CommitId missing;
  missing.bytes.fill(0xEE);
  struct Case {
    const char* name;
    JournalRecord record;
    std::string error;
  } cases[] = {
      {"commit without parents", JournalRecord{JournalRecord::Commit{"main", {}, 1, "x", {}}},
       "a commit record has no parent"},
      {"commit on a missing parent", put_record("main", missing, 1, "k"), "no such commit: " + commit_id_hex(missing)},
      {"commit on a bad branch name", put_record("two words", genesis, 1, "k"),
       "invalid branch name `two words`: use 1-255 bytes of printable, non-whitespace UTF-8"},
      {"creation at a missing commit", JournalRecord{JournalRecord::BranchCreated{"f", missing}},
       "no such commit: " + commit_id_hex(missing)},
      {"discard of the default branch", JournalRecord{JournalRecord::BranchDiscarded{"main"}},
       "the default branch `main` cannot be discarded"},
      {"head move to a missing commit", JournalRecord{JournalRecord::HeadMoved{"main", missing}},
       "no such commit: " + commit_id_hex(missing)},
      {"head move of a missing branch", JournalRecord{JournalRecord::HeadMoved{"nope", genesis}},
       "no such branch: nope"},
  };
  for (const auto& c : cases) {
    // A fresh store for each case keeps one case's leftovers out of the next. The counts of 1
    // below are the first commit and main. They matter for the bad branch name: its parent exists,
    // yet the commit must not be kept when the name is refused.
    auto store = store_new("main");
    auto r = replay_record(*store, c.record);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    EXPECT_EQ(all_commits(*store).size(), 1u) << c.name;  // nothing left behind
    EXPECT_EQ(store_branches(*store).size(), 1u) << c.name;
  }
}

// After a restart the store must keep refusing embeddings of another length:
// the first embedding replayed fixes the dimension.
TEST(Replay, FirstReplayedEmbeddingFixesTheDimension) {
  auto store = store_new("main");
  // A plain entry goes first and must leave the dimension open, so that the vector of length 3 in
  // the second record is the one that fixes it.
  ASSERT_TRUE(replay_record(*store, put_record("main", genesis_id(), 1, "plain")).ok());
  const CommitId head = *branch_head_id(*store, "main");
  ASSERT_TRUE(replay_record(*store, put_record("main", head, 2, "vec", {1, 2, 3})).ok());
  auto wrong = store_put(*store, "main", "other", request("v", 0.5f, {1, 2, 3, 4}));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "embedding has 4 dimensions, this database uses 3");
  EXPECT_TRUE(store_put(*store, "main", "other", request("v", 0.5f, {4, 5, 6})).ok());
  // A query of length 2 must be refused too; with the dimension still open it would get an empty
  // list.
  auto query = store_search(*store, "main", std::vector<float>{1, 2}, 5, std::nullopt);
  EXPECT_FALSE(query.ok());
}

// --- the round-trip property -------------------------------------------------

struct Action {
  int kind;     // 0 put, 1 delete, 2 fork, 3 fork at, 4 merge, 5 discard, 6 transaction
  int branch;   // index into kBranches
  int other;    // a second branch index, or a key index
  int key;      // key index
  int value;
  int policy;
};

// main exists from the start, the others once a fork makes them. apply_action takes indexes modulo
// 4, which must stay the length of this array.
const char* const kBranches[] = {"main", "b1", "b2", "b3"};

std::string key_name(int i) { return "p:k" + std::to_string(i % 6); }

// Results are dropped because a random sequence may name a branch or key that is not there, and a
// refused action is still a valid step. The property asks whether journal and store agree
// afterwards, not whether the action went through.
void apply_action(const std::shared_ptr<BranchStore>& handle, const Action& a) {
  BranchStore& store = *handle;
  const char* branch = kBranches[a.branch % 4];
  const char* other = kBranches[a.other % 4];
  switch (a.kind % 7) {
    case 0: {
      // The remainders mix a put's features. Value 12 gives importance 0.1 (12 % 11 is 1), the
      // embedding {12, 2} and ttl_commits 12, but no meta. Value 10 gives importance 1.0 and meta,
      // but no embedding or ttl_commits. Embeddings here share the length 2, so the dimension
      // check does not turn these puts away.
      PutRequest r = request(std::to_string(a.value), static_cast<float>(a.value % 11) / 10.0f,
                             a.value % 3 ? std::vector<float>{} : std::vector<float>{1.0f * a.value, 2});
      if (a.value % 4 == 0) r.ttl_commits = static_cast<uint64_t>(a.value);
      if (a.value % 5 == 0) r.meta = {{"zelvane.by", "agent" + std::to_string(a.value % 2)}, {"m", "x"}};
      (void)store_put(store, branch, key_name(a.key), r);
      break;
    }
    case 1:
      (void)store_delete(store, branch, key_name(a.key));
      break;
    case 2:
      (void)store_fork(store, branch, other);
      break;
    case 3: {
      auto head = branch_head_commit(store, branch);
      // Taking the value modulo head seq + 1 keeps the chosen seq between 0 and the head's own,
      // and avoids dividing by zero at seq 0. With the head at 3, value 10 picks seq 2.
      if (head.ok()) (void)store_fork_at(store, branch, static_cast<uint64_t>(a.value) % ((*head)->seq + 1), other);
      break;
    }
    case 4:
      (void)store_merge(store, other, branch, static_cast<MergePolicy>(a.policy % 3));
      break;
    case 5:
      (void)store_discard(store, branch);
      break;
    // Offsets 0 to 2 stay distinct modulo 6, so the batch touches three different keys: for key 5
    // they are p:k5, p:k0 and p:k1.
    default: {
      auto tx = tx_begin(handle, branch);
      if (!tx.ok()) break;
      (void)tx_put(*tx, key_name(a.key), request("tx" + std::to_string(a.value)));
      (void)tx_delete(*tx, key_name(a.key + 1));
      (void)tx_put(*tx, key_name(a.key + 2), request("tx"));
      (void)tx_commit(std::move(*tx), "batch");
    }
  }
}

// RC_ASSERT throws on failure, which ends the comparison and lets rapidcheck shrink the action
// list. Sizes are compared before each loop, so one index stays in range for both lists.
void expect_same_store(BranchStore& live, BranchStore& replayed) {
  auto live_branches = store_branches(live);
  auto replayed_branches = store_branches(replayed);
  RC_ASSERT(live_branches.size() == replayed_branches.size());
  for (size_t i = 0; i < live_branches.size(); ++i) {
    const BranchInfo& a = live_branches[i];
    const BranchInfo& b = replayed_branches[i];
    RC_ASSERT(a.name == b.name);
    RC_ASSERT(a.head == b.head);
    RC_ASSERT(a.seq == b.seq);
    RC_ASSERT(a.count == b.count);
    RC_ASSERT(a.base == b.base);
    auto la = *store_list(live, a.name, "", std::nullopt);
    auto lb = *store_list(replayed, b.name, "", std::nullopt);
    RC_ASSERT(la.size() == lb.size());
    for (size_t j = 0; j < la.size(); ++j) {
      RC_ASSERT(la[j].first == lb[j].first);
      RC_ASSERT(entries_equal(*la[j].second, *lb[j].second));
      // meta and the two seqs are compared apart from entries_equal, so a difference in them fails
      // whatever that function looks at.
      RC_ASSERT(la[j].second->meta == lb[j].second->meta);
      RC_ASSERT(la[j].second->created_seq == lb[j].second->created_seq);
      RC_ASSERT(la[j].second->last_access_seq == lb[j].second->last_access_seq);
    }
  }
  std::vector<CommitId> ca, cb;
  for (const auto& c : all_commits(live)) ca.push_back(c->id);
  for (const auto& c : all_commits(replayed)) cb.push_back(c->id);
  RC_ASSERT(ca == cb);
  auto da = recent_discards(live), db = recent_discards(replayed);
  RC_ASSERT(da.size() == db.size());
  for (size_t i = 0; i < da.size(); ++i) RC_ASSERT(da[i].name == db[i].name && da[i].commits == db[i].commits);
}

// Records are replayed in the order they were emitted. That order matters: a commit or a head move
// is refused when the commit it names is not there yet.
RC_GTEST_PROP(Replay, RebuildsWhatTheLiveStoreEmitted, ()) {
  // inRange leaves out its upper bound, so kind is 0 to 6 and value 0 to 39. other reaches 5 and
  // wraps in apply_action: 4 means main, 5 means b1.
  auto actions = *rc::gen::container<std::vector<Action>>(
      rc::gen::apply([](int kind, int branch, int other, int key, int value,
                        int policy) { return Action{kind, branch, other, key, value, policy}; },
                     rc::gen::inRange(0, 7), rc::gen::inRange(0, 4), rc::gen::inRange(0, 6), rc::gen::inRange(0, 6),
                     rc::gen::inRange(0, 40), rc::gen::inRange(0, 3)));
  const bool budget = *rc::gen::arbitrary<bool>();
  auto live = store_new("main");
  // The budget is 560 bytes. A plain entry takes 128 bytes plus key and value, here about 134, so
  // four fit and a fifth forces an eviction. The replayed store is given no budget: its evictions
  // must come from the records.
  if (budget) set_retention_budget(*live, RetentionBudget{4 * 140, 4});
  auto sink = std::make_shared<RecordingSink>();
  // Attached before the first action so that no record is missed. The first commit predates the
  // sink; the replayed store makes its own.
  set_journal_sink(*live, sink);
  for (const Action& a : actions) apply_action(live, a);

  // Through the codec, as persistence would store and read the records.
  auto replayed = store_new("main");
  for (const JournalRecord& record : sink->records()) {
    auto decoded = decode_record(encode_record(record));
    RC_ASSERT(decoded.ok());
    auto done = replay_record(*replayed, *decoded);
    RC_ASSERT(done.ok());
  }
  expect_same_store(*live, *replayed);
}

}  // namespace
}  // namespace zelvane
