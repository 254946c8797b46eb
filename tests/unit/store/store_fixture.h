// Helpers shared by the store tests: a journal sink that records or refuses,
// and a check of the store's structural invariants.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "recording_sink.h"
#include "zelvane/store.h"
#include "zelvane/transaction.h"

namespace zelvane::test {

inline PutRequest value(std::string v) { return PutRequest(std::move(v)); }

inline std::string text_of(const EntryRef& e) { return e ? *e->value : std::string("<none>"); }

// Every head and base in the commit table, every parent of a commit in the
// table, every commit one above its first parent, and every commit reachable.
inline void expect_invariants(const BranchStore& store) {
  std::map<CommitId, CommitRef> table;
  for (const CommitRef& c : all_commits(store)) table.emplace(c->id, c);
  std::vector<CommitId> queue;
  for (const BranchInfo& b : store_branches(store)) {
    EXPECT_TRUE(table.contains(b.head)) << b.name;
    EXPECT_TRUE(table.contains(b.base)) << b.name;
    queue.push_back(b.head);
  }
  EXPECT_TRUE(has_branch(store, default_branch_name(store)));
  for (const auto& [id, c] : table) {
    EXPECT_EQ(c->id, commit_id(c->parents, c->message, c->ops));
    for (const CommitId& p : c->parents) EXPECT_TRUE(table.contains(p)) << commit_id_hex(id);
    if (!c->parents.empty() && table.contains(c->parents.front())) {
      EXPECT_EQ(c->seq, table[c->parents.front()]->seq + 1);
    } else {
      EXPECT_EQ(c->seq, 0u);
    }
  }
  std::set<CommitId> reached;
  while (!queue.empty()) {
    CommitId id = queue.back();
    queue.pop_back();
    if (!reached.insert(id).second || !table.contains(id)) continue;
    for (const CommitId& p : table[id]->parents) queue.push_back(p);
  }
  EXPECT_EQ(reached.size(), table.size());
}

}  // namespace zelvane::test
