// Creating a store, lookups, single-key writes, staging refusals and the
// journal sink.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <optional>
#include <thread>

#include "store_fixture.h"

namespace zelvane {
namespace {

using test::RecordingSink;
using test::value;

// Exercises single puts and deletes and what each one leaves behind: a commit in the table, a
// moved head and, with a sink set, a journal record. A refusal, whether by the store's own checks
// or by the sink, must leave the head and the commit count as they were. The grouping tests use
// GatedSink to hold one write inside the sink while others queue behind it, which makes the group
// sizes predictable.
TEST(Store, NewStoreHoldsGenesisOnTheDefaultBranch) {
  auto a = store_new("main");
  auto b = store_new("work");
  // The ids agree although the branches are named differently, because an id is computed from
  // parents, message and ops alone.
  EXPECT_EQ(*branch_head_id(*a, "main"), *branch_head_id(*b, "work"));
  auto g = commit_by_id(*a, *branch_head_id(*a, "main"));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ((*g)->seq, 0u);
  EXPECT_EQ((*g)->message, "genesis");
  EXPECT_TRUE((*g)->parents.empty());
  EXPECT_TRUE((*g)->snapshot.empty());
  EXPECT_EQ(all_commits(*a).size(), 1u);
  EXPECT_EQ(default_branch_name(*b), "work");

  auto wrong_case = branch_head_id(*a, "Main");
  ASSERT_FALSE(wrong_case.ok());
  EXPECT_EQ(wrong_case.error().text(), "no such branch: Main");
  CommitId missing;
  EXPECT_EQ(commit_by_id(*a, missing).error().text(), "no such commit: " + std::string(64, '0'));
}

TEST(Store, PutAndDeleteMakeCommits) {
  auto s = store_new("main");
  const CommitId g = *branch_head_id(*s, "main");
  auto first = store_put(*s, "main", "k", value("v"));
  ASSERT_TRUE(first.ok());
  // Putting an equal value again still makes a commit; the store does not drop a put that changes
  // nothing.
  auto second = store_put(*s, "main", "k", value("v"));
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*first, *second);  // same content, different parents
  auto head = branch_head_commit(*s, "main");
  EXPECT_EQ((*head)->id, *second);
  EXPECT_EQ((*head)->seq, 2u);
  EXPECT_EQ((*head)->message, "put k");
  EXPECT_EQ((*head)->parents, std::vector<CommitId>{*first});
  ASSERT_EQ((*head)->ops.size(), 1u);

  // Deleting an absent key changes nothing.
  auto absent = store_delete(*s, "main", "nothing");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, *second);
  EXPECT_EQ(store_log(*s, "main", std::nullopt)->size(), 3u);

  auto deleted = store_delete(*s, "main", "k");
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ((*commit_by_id(*s, *deleted))->message, "delete k");
  EXPECT_EQ(*store_get(*s, "main", "k"), nullptr);
  EXPECT_NE(g, *deleted);
}

TEST(Store, SeqsOfEntries) {
  auto s = store_new("main");
  ASSERT_TRUE(store_put(*s, "main", "k", value("1")).ok());  // seq 1
  ASSERT_TRUE(store_put(*s, "main", "other", value("x")).ok());  // seq 2
  ASSERT_TRUE(store_put(*s, "main", "k", value("2")).ok());  // seq 3
  EntryRef e = *store_get(*s, "main", "k");
  // An overwrite keeps the seq of the first put and moves only last_access_seq.
  EXPECT_EQ(e->created_seq, 1u);
  EXPECT_EQ(e->last_access_seq, 3u);
  ASSERT_TRUE(store_delete(*s, "main", "k").ok());  // seq 4
  ASSERT_TRUE(store_put(*s, "main", "k", value("3")).ok());  // seq 5
  e = *store_get(*s, "main", "k");
  // The delete at seq 4 ended the old entry, so the next put starts a new one with created_seq 5
  // rather than 1.
  EXPECT_EQ(e->created_seq, 5u);
  EXPECT_EQ(e->last_access_seq, 5u);
}

TEST(Store, KeyLimits) {
  auto s = store_new("main");
  std::string three_byte;
  for (int i = 0; i < 300; ++i) three_byte += "\xE2\x82\xAC";  // 900 bytes
  EXPECT_TRUE(store_put(*s, "main", std::string(1024, 'k'), value("v")).ok());
  // The limit counts bytes: 300 characters of three bytes make 900, under 1024. A key of exactly
  // 1024 bytes is still allowed.
  EXPECT_TRUE(store_put(*s, "main", three_byte, value("v")).ok());
  EXPECT_EQ(store_put(*s, "main", std::string(1025, 'k'), value("v")).error().text(),
            "key is 1025 bytes, maximum is 1024 bytes");
}

TEST(Store, ImportanceBounds) {
  auto s = store_new("main");
  // Both ends of the range are allowed, and -0.0f compares equal to 0, so it passes as well.
  for (float ok : {0.0f, 1.0f, -0.0f, 0.5f}) {
    PutRequest r = value("v");
    r.importance = ok;
    EXPECT_TRUE(store_put(*s, "main", "k", r).ok()) << ok;
  }
  PutRequest r = value("v");
  r.importance = 1.0000001f;
  EXPECT_EQ(store_put(*s, "main", "k", r).error().text(),
            "importance must be in [0, 1] and not NaN, got 1.0000001");
}

// Every refusal of a write, with its exact text; none of them changes the
// store (not even the embedding dimension, except where a put fixed it).
TEST(Store, WriteRefusalsLeaveTheStoreUnchanged) {
  auto s = store_new("main");
  // Fixes the dimension at 3 before the table runs, so that the embedding with 4 values is refused
  // and not taken as the first one stored.
  ASSERT_TRUE(store_put(*s, "main", "dim", put_with_embedding(value("v"), {1, 2, 3})).ok());

  // Starts from a valid request and applies one change, so the expected error can come from that
  // change alone.
  auto with = [](auto change) {
    PutRequest r = value("v");
    change(r);
    return r;
  };
  struct Case {
    const char* branch;
    std::string key;
    PutRequest request;
    std::string error;
  };
  // The first case breaks two rules and expects the branch error, which pins the branch check
  // before the key check. The UTF-8 cases go beyond a stray byte: C0 AF is an overlong form of /,
  // and ED A0 80 encodes the surrogate U+D800, both of which UTF-8 forbids.
  const std::vector<Case> cases = {
      {"nope", "", value("v"), "no such branch: nope"},
      {"main", "", value("v"), "key is empty"},
      {"main", std::string(2000, 'k'), value("v"), "key is 2000 bytes, maximum is 1024 bytes"},
      {"main", "bad\xFF", value("v"), "key is not valid UTF-8"},
      {"main", "overlong\xC0\xAF", value("v"), "key is not valid UTF-8"},
      {"main", "surrogate\xED\xA0\x80", value("v"), "key is not valid UTF-8"},
      {"main", "k", with([](PutRequest& r) { r.importance = 1.5f; }),
       "importance must be in [0, 1] and not NaN, got 1.5"},
      {"main", "k", with([](PutRequest& r) { r.importance = std::nanf(""); }),
       "importance must be in [0, 1] and not NaN, got NaN"},
      {"main", "k", with([](PutRequest& r) { r.importance = -0.25f; }),
       "importance must be in [0, 1] and not NaN, got -0.25"},
      {"main", "k", put_with_embedding(value("v"), {}), "embedding is empty"},
      {"main", "k", put_with_embedding(value("v"), {1, 2, 3, 4}),
       "embedding has 4 dimensions, this database uses 3"},
      {"main", "k", with([](PutRequest& r) { r.meta["k\xFE"] = "v"; }), "meta key is not valid UTF-8"},
      {"main", "k", with([](PutRequest& r) { r.meta["k"] = "\x80"; }), "meta value is not valid UTF-8"},
  };
  const CommitId head = *branch_head_id(*s, "main");
  const size_t commits = all_commits(*s).size();
  for (const Case& c : cases) {
    auto put = store_put(*s, c.branch, c.key, c.request);
    ASSERT_FALSE(put.ok()) << c.error;
    EXPECT_EQ(put.error().text(), c.error);
    EXPECT_EQ(*branch_head_id(*s, "main"), head) << c.error;
    // An unmoved head alone would not reveal a commit left in the table without a branch pointing
    // at it.
    EXPECT_EQ(all_commits(*s).size(), commits) << c.error;
  }
  EXPECT_EQ(store_delete(*s, "nope", "").error().text(), "no such branch: nope");
  EXPECT_EQ(store_delete(*s, "main", "").error().text(), "key is empty");
  EXPECT_EQ(store_delete(*s, "main", "\xFF").error().text(), "key is not valid UTF-8");
}

TEST(Store, FirstEmbeddingFixesTheDimension) {
  auto s = store_new("main");
  ASSERT_TRUE(store_put(*s, "main", "a", put_with_embedding(value("v"), {1, 2, 3})).ok());
  EXPECT_EQ(store_put(*s, "main", "b", put_with_embedding(value("v"), {1, 2, 3, 4})).error().text(),
            "embedding has 4 dimensions, this database uses 3");
  EXPECT_TRUE(store_put(*s, "main", "c", put_with_embedding(value("v"), {0, 0, 0})).ok());
}

TEST(JournalSink, EveryChangeReachesTheSinkFirst) {
  auto s = store_new("main");
  ASSERT_TRUE(store_put(*s, "main", "before", value("v")).ok());  // no sink: nothing recorded
  auto sink = std::make_shared<RecordingSink>();
  // Set after the first put, so the records begin with the put of k. The head read next is that
  // first put's commit at seq 1, which is why the recorded commit has seq 2.
  set_journal_sink(*s, sink);
  const CommitId before = *branch_head_id(*s, "main");
  PutRequest r = value("v");
  r.meta["m"] = "1";
  ASSERT_TRUE(store_put(*s, "main", "k", r).ok());
  ASSERT_TRUE(store_fork(*s, "main", "f").ok());
  ASSERT_TRUE(store_discard(*s, "f").ok());
  ASSERT_TRUE(store_delete(*s, "main", "absent").ok());  // no change, no record

  auto records = sink->records();
  ASSERT_EQ(records.size(), 3u);
  auto& commit = std::get<JournalRecord::Commit>(records[0].body);
  EXPECT_EQ(commit.branch, "main");
  EXPECT_EQ(commit.parents, std::vector<CommitId>{before});
  EXPECT_EQ(commit.seq, 2u);
  EXPECT_EQ(commit.message, "put k");
  ASSERT_EQ(commit.ops.size(), 1u);
  // The fields of the record are enough to compute the commit's id again, and it matches the head.
  EXPECT_EQ(commit_id(commit.parents, commit.message, commit.ops), *branch_head_id(*s, "main"));
  auto& created = std::get<JournalRecord::BranchCreated>(records[1].body);
  EXPECT_EQ(created.branch, "f");
  EXPECT_EQ(created.start, *branch_head_id(*s, "main"));
  EXPECT_EQ(std::get<JournalRecord::BranchDiscarded>(records[2].body).branch, "f");
}

TEST(JournalSink, ARefusedRecordChangesNothing) {
  auto s = store_new("main");
  // The fork has to be made before the refusing sink is set; afterwards it would be refused too,
  // leaving no f to discard.
  ASSERT_TRUE(store_fork(*s, "main", "f").ok());
  set_journal_sink(*s, std::make_shared<RecordingSink>("disk full"));
  const CommitId head = *branch_head_id(*s, "main");
  EXPECT_EQ(store_put(*s, "main", "k", value("v")).error().text(), "disk full");
  EXPECT_EQ(*branch_head_id(*s, "main"), head);
  // Forking adds no commit, so after the refused put genesis is the only one.
  EXPECT_EQ(all_commits(*s).size(), 1u);
  EXPECT_EQ(store_fork(*s, "main", "g").error().text(), "disk full");
  EXPECT_EQ(store_discard(*s, "f").error().text(), "disk full");
  std::vector<std::string> names;
  for (const BranchInfo& b : store_branches(*s)) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"f", "main"}));

  set_journal_sink(*s, std::make_shared<RecordingSink>(""));
  // An empty error text still counts as a refusal; the kind Journal is what tells a caller where
  // it came from.
  auto empty = store_put(*s, "main", "k", value("v"));
  EXPECT_EQ(empty.error().kind(), StoreErrorKind::Journal);
  EXPECT_EQ(empty.error().text(), "");
}

TEST(JournalSink, ReplacingReleasesTheFirst) {
  auto s = store_new("main");
  auto first = std::make_shared<RecordingSink>();
  std::weak_ptr<RecordingSink> watch = first;
  // Moved in, so the test keeps no owning reference and watch expires only once the store lets the
  // sink go.
  set_journal_sink(*s, std::move(first));
  auto second = std::make_shared<RecordingSink>();
  set_journal_sink(*s, second);
  EXPECT_TRUE(watch.expired());
  ASSERT_TRUE(store_put(*s, "main", "k", value("v")).ok());
  EXPECT_EQ(second->records().size(), 1u);
}

// A sink whose first group waits at a gate until the test opens it, so that
// the writers started meanwhile queue behind it. It notes the size of each
// group, then takes the records one by one through the default group append,
// refusing a commit "put refused".
class GatedSink : public JournalSink {
 public:
  std::string fmt() const override { return "gated sink"; }
  Status<std::string> append(const JournalRecord& record) override {
    const auto* commit = std::get_if<JournalRecord::Commit>(&record.body);
    if (commit && commit->message == "put refused") return Err(std::string("refused"));
    return {};
  }
  Status<std::string> append_group(std::span<const JournalRecord> records, size_t& taken) override {
    {
      std::unique_lock lock(mutex_);
      // The size is noted before any waiting, since wait_for_first returns as soon as groups_ is
      // not empty.
      groups_.push_back(records.size());
      if (groups_.size() == 1) {
        changed_.notify_all();
        // wait gives up the mutex while it sleeps, which lets open and groups get in. Checking
        // open_ guards against spurious wakeups and returns at once if the gate was opened
        // earlier.
        changed_.wait(lock, [&] { return open_; });
      }
    }
    return JournalSink::append_group(records, taken);
  }
  void wait_for_first() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !groups_.empty(); });
  }
  void open() {
    // Changing open_ under the mutex keeps the wake-up from slipping in between a waiter's check
    // and its sleep. The gate never shuts again.
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<size_t> groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<size_t> groups_;
};

// Puts `keys` on "main" from one thread each: the first is held at the sink's
// gate, the others start one after another and queue behind it; then the gate
// opens. Gives each put's result, in the order of `keys`.
std::vector<StoreResult<CommitId>> put_behind_gate(BranchStore& store, GatedSink& sink,
                                                   const std::vector<std::string>& keys) {
  // Sized before any thread starts, so it never reallocates while the threads fill their own
  // slots. Each optional stays empty until its put has returned.
  std::vector<std::optional<StoreResult<CommitId>>> results(keys.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < keys.size(); ++i) {
    // i is captured by value because the loop goes on changing it; the rest may be captured by
    // reference as the threads are joined before this function returns.
    threads.emplace_back([&, i] { results[i].emplace(store_put(store, "main", keys[i], value("v"))); });
    // Only the first writer is waited for. It has to be inside the sink before the second starts,
    // or both could land in one group.
    if (i == 0) sink.wait_for_first();
    // Spacing the starts makes the queue order follow keys; the ids and the results expected by
    // the callers depend on that order.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sink.open();
  for (auto& t : threads) t.join();
  std::vector<StoreResult<CommitId>> out;
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

TEST(JournalSink, QueuedPutsGoToTheSinkAsOneGroupWithTheIdsOfSinglePuts) {
  auto s = store_new("main");
  auto sink = std::make_shared<GatedSink>();
  set_journal_sink(*s, sink);
  const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4", "k5"};
  auto results = put_behind_gate(*s, *sink, keys);
  EXPECT_EQ(sink->groups(), (std::vector<size_t>{1, 5}));

  // The same puts, one at a time and without a sink, give the ids to match. Each id covers its
  // parent, so a changed order or a merged commit would alter that id and those after it.
  auto alone = store_new("main");
  for (size_t i = 0; i < keys.size(); ++i) {
    auto id = store_put(*alone, "main", keys[i], value("v"));
    ASSERT_TRUE(results[i].ok()) << results[i].error().text();
    EXPECT_EQ(*results[i], *id) << keys[i];
  }
  EXPECT_EQ(*branch_head_id(*s, "main"), *branch_head_id(*alone, "main"));
  test::expect_invariants(*s);
}

TEST(JournalSink, ARefusedRecordInAGroupFailsItAndEveryPutAfterIt) {
  auto s = store_new("main");
  auto sink = std::make_shared<GatedSink>();
  set_journal_sink(*s, sink);
  auto results = put_behind_gate(*s, *sink, {"k0", "a", "refused", "c"});
  EXPECT_EQ(sink->groups(), (std::vector<size_t>{1, 3}));
  ASSERT_TRUE(results[0].ok());
  ASSERT_TRUE(results[1].ok());
  EXPECT_EQ(results[2].error().text(), "refused");
  // The sink would take put c by itself. It fails because it follows the refused record, and it
  // gets that record's error.
  EXPECT_EQ(results[3].error().text(), "refused");
  EXPECT_EQ(*branch_head_id(*s, "main"), *results[1]);
  EXPECT_EQ(test::text_of(*store_get(*s, "main", "a")), "v");
  EXPECT_EQ(test::text_of(*store_get(*s, "main", "c")), "<none>");
  // Genesis, k0 and a: neither failed put left a commit behind.
  EXPECT_EQ(all_commits(*s).size(), 3u);
  test::expect_invariants(*s);
}

TEST(Entries, Equality) {
  auto make = [](std::string v, Meta meta = {}) {
    Entry e;
    e.value = std::make_shared<const std::string>(std::move(v));
    e.meta = std::move(meta);
    return e;
  };
  Entry a = make("v", {{"zelvane.by", "x"}});
  Entry b = make("v", {{"zelvane.by", "y"}});
  b.created_seq = 5;
  b.last_access_seq = 9;
  // The seqs and the zelvane.by stamp do not count for equality, though other meta keys do, as the
  // next line shows.
  EXPECT_TRUE(entries_equal(a, b));
  EXPECT_FALSE(entries_equal(make("v", {{"zelvane.by", "x"}, {"k", "1"}}), make("v", {{"zelvane.by", "x"}})));
  EXPECT_FALSE(entries_equal(make("v"), make("w")));

  Entry nan1 = make("v"), nan2 = make("v");
  nan1.embedding = nan2.embedding = std::make_shared<const std::vector<float>>(std::vector<float>{std::nanf("")});
  // Both entries share one vector, yet they differ: the floats are compared by value, NaN is
  // unequal to itself, and no shortcut through the pointer is taken.
  EXPECT_FALSE(entries_equal(nan1, nan2));
  Entry z1 = make("v"), z2 = make("v");
  z1.embedding = std::make_shared<const std::vector<float>>(std::vector<float>{0.0f});
  z2.embedding = std::make_shared<const std::vector<float>>(std::vector<float>{-0.0f});
  EXPECT_TRUE(entries_equal(z1, z2));
  Entry i1 = make("v"), i2 = make("v");
  i2.importance = 0.25f;
  EXPECT_FALSE(entries_equal(i1, i2));
  Entry t1 = make("v"), t2 = make("v");
  t2.ttl_commits = 3;
  EXPECT_FALSE(entries_equal(t1, t2));
}

}  // namespace
}  // namespace zelvane
