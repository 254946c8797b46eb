// Branch names, fork, discard with pruning, the branch list, recent discards
// and read marks.

#include "branches_internal.h"
#include "read_marks_internal.h"
#include "store_fixture.h"

namespace zelvane {
namespace {

using test::expect_invariants;
using test::value;

// Builds names out of multi-byte characters, which the fill constructor of std::string cannot do.
// A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Branches, Names) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The limit counts bytes, not characters: 85 three-byte characters make 255 bytes and pass,
  // while 86 make 258 and fail. Unicode spaces and control characters are refused, yet the
  // zero-width U+200B and U+FEFF are accepted. The name with a NUL is built with an explicit
  // length, or it would end at the NUL and be the valid name `a`.
  const std::vector<Case> cases = {
      {std::string(255, 'b'), true},
      {std::string(256, 'b'), false},
      {"", false},
      {repeat("\xE2\x82\xAC", 85), true},   // 255 bytes
      {repeat("\xE2\x82\xAC", 86), false},  // 258 bytes
      {"a b", false},
      {"a\tb", false},
      {"a\xC2\xA0" "b", false},      // U+00A0
      {"a\xC2\x85" "b", false},      // U+0085
      {"a\xE2\x80\xA8" "b", false},  // U+2028
      {"a\xE3\x80\x80" "b", false},  // U+3000
      {"a\xE2\x80\x8B" "b", true},   // U+200B
      {"a\xEF\xBB\xBF" "b", true},   // U+FEFF
      {"a\x7F" "b", false},
      {"a\xC2\x9F" "b", false},  // U+009F
      {std::string("a\0b", 3), false},
      {"bad\xFF", false},
      {"feature/x-1", true},
      {"\xF0\x9F\x90\xA2", true},
  };
  for (const Case& c : cases) {
    auto checked = check_branch_name(c.name);
    EXPECT_EQ(checked.ok(), c.ok) << c.name;
    if (!checked.ok()) {
      // The refused name is quoted byte for byte, including an embedded NUL or a byte that is not
      // UTF-8.
      EXPECT_EQ(checked.error().text(),
                "invalid branch name `" + c.name + "`: use 1-255 bytes of printable, non-whitespace UTF-8");
    }
  }
}

TEST(Branches, ForkSharesTheHead) {
  auto s = store_new("main");
  ASSERT_TRUE(store_put(*s, "main", "k", value("v")).ok());
  auto start = store_fork(*s, "main", "f");
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(*start, *branch_head_id(*s, "main"));
  // The list has f ahead of main although main was created first, and the two references below
  // rely on that order.
  auto list = store_branches(*s);
  ASSERT_EQ(list.size(), 2u);
  const BranchInfo& f = list[0];
  const BranchInfo& m = list[1];
  EXPECT_EQ(f.name, "f");
  EXPECT_EQ(f.head, m.head);
  EXPECT_EQ(f.seq, m.seq);
  EXPECT_EQ(f.count, 1u);
  EXPECT_EQ(f.base, *start);
  EXPECT_FALSE(f.is_default);
  EXPECT_TRUE(m.is_default);
  // The log runs from newest to oldest, so its last entry is the genesis commit, which is the base
  // of a branch that was never forked.
  EXPECT_EQ(m.base, store_log(*s, "main", std::nullopt)->back().id);

  // The same put on both branches gives the same commit id.
  EXPECT_EQ(*store_put(*s, "main", "x", value("1")), *store_put(*s, "f", "x", value("1")));
}

TEST(Branches, ForkRefusals) {
  auto s = store_new("main");
  ASSERT_TRUE(store_put(*s, "main", "k", value("v")).ok());
  EXPECT_EQ(store_fork(*s, "main", "main").error().text(), "branch already exists: main");
  // Both arguments are wrong here, and the missing source branch is reported ahead of the bad new
  // name.
  EXPECT_EQ(store_fork(*s, "nope", "bad name").error().text(), "no such branch: nope");
  EXPECT_EQ(store_fork(*s, "main", "bad name").error().kind(), StoreErrorKind::InvalidBranchName);
  // Genesis has seq 0 and the single put has seq 1, so seq 2 is the first number past the head.
  EXPECT_EQ(store_fork_at(*s, "main", 2, "f").error().text(),
            "branch `main` has no commit at seq 2 (head is at seq 1)");
  CommitId missing;
  missing.bytes.fill(7);
  EXPECT_EQ(fork_branch(*s, "f", missing).error().text(), "no such commit: " + commit_id_hex(missing));
  EXPECT_EQ(create_branch(*s, "f", missing).error().kind(), StoreErrorKind::NoSuchCommit);
  // None of the refused forks left a branch behind.
  EXPECT_EQ(store_branches(*s).size(), 1u);
}

TEST(Branches, ForkAt) {
  auto s = store_new("main");
  // Seven puts on top of genesis give the commits seq 1 to 7. Both ends of that history, 0 and 7,
  // can be forked.
  for (const char* k : {"a", "b", "c", "d", "e", "f", "g"}) ASSERT_TRUE(store_put(*s, "main", k, value(k)).ok());
  EXPECT_EQ(*store_fork_at(*s, "main", 7, "at-head"), *branch_head_id(*s, "main"));
  EXPECT_EQ((*commit_by_id(*s, *store_fork_at(*s, "main", 0, "at-genesis")))->message, "genesis");
  ASSERT_TRUE(store_fork_at(*s, "main", 3, "three").ok());
  ASSERT_TRUE(store_put(*s, "three", "x", value("x")).ok());
  // Numbering goes on from the fork point and does not restart for the branch: forked at 3, the
  // next put is 4.
  EXPECT_EQ((*branch_head_commit(*s, "three"))->seq, 4u);
}

TEST(Branches, DiscardPrunesWhatNothingReaches) {
  auto s = store_new("main");
  ASSERT_TRUE(store_put(*s, "main", "a", value("1")).ok());
  // From here the history splits. f1 and f2 are reachable only through f, while the fork point is
  // also an ancestor of the head of main. Discarding f must therefore remove exactly those two
  // commits.
  const CommitId fork_point = *store_fork(*s, "main", "f");
  const CommitId f1 = *store_put(*s, "f", "b", value("2"));
  const CommitId f2 = *store_put(*s, "f", "c", value("3"));
  ASSERT_TRUE(store_put(*s, "main", "d", value("4")).ok());
  ASSERT_TRUE(store_discard(*s, "f").ok());

  auto discards = recent_discards(*s);
  ASSERT_EQ(discards.size(), 1u);
  EXPECT_EQ(discards[0].name, "f");
  EXPECT_EQ(discards[0].base, fork_point);
  // Counts the commits that went away with the branch, not its whole history: f1 and f2, without
  // the put of a or genesis.
  EXPECT_EQ(discards[0].commits, 2u);
  EXPECT_FALSE(commit_by_id(*s, f1).ok());
  EXPECT_FALSE(commit_by_id(*s, f2).ok());
  EXPECT_TRUE(commit_by_id(*s, fork_point).ok());
  EXPECT_EQ(all_commits(*s).size(), 3u);  // genesis, the fork point (put a) and put d
  // The count is read through a separate call and has to agree with the list after pruning.
  EXPECT_EQ(commit_count(*s), 3u);
  expect_invariants(*s);

  // The name can be used again at once.
  ASSERT_TRUE(store_fork(*s, "main", "f").ok());
  EXPECT_EQ(*branch_head_id(*s, "f"), *branch_head_id(*s, "main"));
  // Forking the pruned commit is refused: no branch points at a missing commit.
  EXPECT_EQ(fork_branch(*s, "g", f2).error().text(), "no such commit: " + commit_id_hex(f2));
}

TEST(Branches, DiscardRefusals) {
  auto s = store_new("main");
  ASSERT_TRUE(store_fork(*s, "main", "f").ok());
  EXPECT_EQ(store_discard(*s, "main").error().text(), "the default branch `main` cannot be discarded");
  EXPECT_EQ(store_discard(*s, "nope").error().text(), "no such branch: nope");
  // Both refusals leave main and f in place.
  EXPECT_EQ(store_branches(*s).size(), 2u);
}

TEST(Branches, RecentDiscardsKeepTheLastHundred) {
  auto s = store_new("main");
  // Each branch is discarded before the next is made. The 101 discards are b0 to b100, one more
  // than is kept, so the oldest, b0, drops out and the list runs from b1 at the front to b100 at
  // the back.
  for (int i = 0; i < 101; ++i) {
    std::string name = "b" + std::to_string(i);
    ASSERT_TRUE(store_fork(*s, "main", name).ok());
    ASSERT_TRUE(store_discard(*s, name).ok());
  }
  auto discards = recent_discards(*s);
  ASSERT_EQ(discards.size(), 100u);
  EXPECT_EQ(discards.front().name, "b1");
  EXPECT_EQ(discards.back().name, "b100");
}

TEST(ReadMarks, OnlyWithABudget) {
  auto s = store_new("main");
  ASSERT_TRUE(store_put(*s, "main", "k", value("v")).ok());
  ASSERT_TRUE(store_get(*s, "main", "k").ok());
  ASSERT_TRUE(store_list(*s, "main", "", std::nullopt).ok());
  // Without a retention budget, neither a get nor a list leaves a mark.
  EXPECT_TRUE(clone_read_marks(*s, "main").empty());

  set_retention_budget(*s, RetentionBudget{1 << 20, 10});
  EXPECT_EQ(retention_budget(*s)->memory_budget, 1u << 20);
  // Reading an absent key succeeds but marks nothing, so marks do not pile up for keys that are
  // not there.
  ASSERT_TRUE(store_get(*s, "main", "missing").ok());
  EXPECT_TRUE(clone_read_marks(*s, "main").empty());
  // This put moves the head to seq 2. The mark of k below is therefore 2, the head at the time of
  // the read, and not 1, the commit that wrote k. The put itself does not mark l.
  ASSERT_TRUE(store_put(*s, "main", "l", value("v")).ok());
  ASSERT_TRUE(store_get(*s, "main", "k").ok());
  EXPECT_EQ(clone_read_marks(*s, "main"), (BranchReadMarks{{"k", 2}}));
  // Listing counts as a read of each entry it returns, so l gets its first mark here.
  ASSERT_TRUE(store_list(*s, "main", "", std::nullopt).ok());
  EXPECT_EQ(clone_read_marks(*s, "main"), (BranchReadMarks{{"k", 2}, {"l", 2}}));
}

// A mark holds the seq of the last call, not the highest one: 7 followed by 4 leaves 4.
TEST(ReadMarks, LaterReadWinsEvenWhenLower) {
  auto s = store_new("main");
  mark_read(*s, "main", "k", 7);
  mark_read(*s, "main", "k", 4);
  EXPECT_EQ(clone_read_marks(*s, "main"), (BranchReadMarks{{"k", 4}}));
  mark_read_keys(*s, "main", 9, {"x", "y"});
  // Only the named keys are forgotten. Of k, x and y, just y with its 9 remains.
  forget_evicted_marks(*s, "main", {"x", "k"});
  EXPECT_EQ(clone_read_marks(*s, "main"), (BranchReadMarks{{"y", 9}}));
}

TEST(ReadMarks, ForkCopiesDiscardForgets) {
  auto s = store_new("main");
  set_retention_budget(*s, RetentionBudget{1 << 20, 0});
  ASSERT_TRUE(store_put(*s, "main", "k", value("v")).ok());
  ASSERT_TRUE(store_get(*s, "main", "k").ok());
  ASSERT_TRUE(store_fork(*s, "main", "f").ok());
  // Seq 1 is the head of main at this point, so g starts at the same commit as f. Still, only the
  // plain fork copies marks, and g begins with none.
  ASSERT_TRUE(store_fork_at(*s, "main", 1, "g").ok());
  EXPECT_EQ(clone_read_marks(*s, "f"), (BranchReadMarks{{"k", 1}}));
  EXPECT_TRUE(clone_read_marks(*s, "g").empty());
  // This mark exists on f alone. After f is discarded and forked again, its absence shows that the
  // new f took its marks from main and inherited nothing from the old branch of that name.
  mark_read(*s, "f", "only-f", 1);
  ASSERT_TRUE(store_discard(*s, "f").ok());
  EXPECT_TRUE(clone_read_marks(*s, "f").empty());
  ASSERT_TRUE(store_fork(*s, "main", "f").ok());
  EXPECT_EQ(clone_read_marks(*s, "f"), (BranchReadMarks{{"k", 1}}));
}

}  // namespace
}  // namespace zelvane
